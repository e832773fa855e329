/*
 * Keeps a folder's list of linked files: adds links, drops them, and reports each one with its
 * present state on disk. A change loads the store, edits the list in memory, saves it and then
 * reads it again through listing, so the answer shows what was saved. links_pick blocks its task
 * twice, first for the dialog's answer and then until added has run in the folder's lane. added
 * and remove do no queueing of their own, so a caller that needs call order must run them in that
 * lane.
 */
#include "links/commands.h"

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>

#include "links/kinds.h"
#include "util/in_order.h"
#include "util/utf8.h"

namespace orvane::links {
namespace {

namespace fs = std::filesystem;

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // time; it becomes 0 instead.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

ordered_json listing_entry(const Link& link) {
  ordered_json entry;
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file counts as existing, while a folder or
  // a dangling link does not.
  const bool exists = ::stat(link.path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  entry["exists"] = exists;
  entry["kind"] = exists ? std::string(kind_word(kind_of(link.path))) : "missing";
  if (exists && info.st_mtim.tv_sec >= 0) {
    // Whole milliseconds, the rest cut off: 12 s and 345,678,900 ns give 12 * 1000 + 345 = 12345.
    // A time before 1970 can't be held in the unsigned value and is given as null.
    entry["modified"] = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
                        static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1000000;
  } else {
    entry["modified"] = nullptr;
  }
  entry["name"] = link.name;
  entry["path"] = link.path;
  entry["size"] = exists ? ordered_json(static_cast<std::uint64_t>(info.st_size)) : ordered_json(nullptr);
  return entry;
}

ordered_json with_lists(ordered_json files, const std::vector<std::string>& added_names,
                        const std::vector<std::string>& skipped) {
  ordered_json answer;
  answer["added"] = added_names;
  // Takes the array out of listing's answer, which is a by-value copy here, so nothing else sees
  // it emptied.
  answer["files"] = std::move(files["files"]);
  answer["skipped"] = skipped;
  return answer;
}

}  // namespace

// Works from the end of the path: "/a/b/./" loses its empty component, then ".", and yields "b".
// The text alone is examined, so ".." gives up rather than guess which folder it leads to.
std::string last_component(const std::string& path) {
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.rfind('/');
    const std::string_view component = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (component.empty() || component == ".") {
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
      continue;
    }
    if (component == "..") return {};
    return compose_hangul(utf8::decode_lossy(component));
  }
  return {};
}

std::string unique_name(const std::string& name, const std::vector<Link>& links) {
  auto taken = [&](const std::string& candidate) {
    for (const Link& link : links)
      if (link.name == candidate) return true;
    return false;
  };
  if (!taken(name)) return name;
  const std::size_t dot = name.rfind('.');
  // A dot in first place does not start a suffix, so a second ".env" becomes ".env (2)" and not "
  // (2).env".
  const bool split = dot != std::string::npos && dot != 0;
  const std::string stem = split ? name.substr(0, dot) : name;
  const std::string suffix = split ? name.substr(dot) : std::string();
  // Ends because the list is finite. With "report.csv" and "report (2).csv" taken, n = 2 fails and
  // n = 3 gives "report (3).csv".
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + suffix;
    if (!taken(candidate)) return candidate;
  }
}

Result<ordered_json> listing(const fs::path& dir) {
  ordered_json files = ordered_json::array();
  for (const Link& link : TRY(load(dir))) files.push_back(listing_entry(link));
  ordered_json answer;
  answer["files"] = std::move(files);
  return answer;
}

Result<ordered_json> added(const fs::path& dir, const std::vector<std::string>& paths) {
  ToChange change = TRY(load_to_change(dir));
  std::vector<Link>& links = change.links;
  std::vector<std::string> added_names;
  std::vector<std::string> skipped;
  for (const std::string& path : paths) {
    const std::string name = last_component(path);
    // Relative paths are refused, since their meaning would depend on the process's working
    // directory.
    if (!path.starts_with('/') || name.empty()) {
      skipped.push_back(utf8::decode_lossy(path) + ": 파일 위치를 알 수 없어요");
      continue;
    }
    struct stat info {};
    const bool found = ::stat(path.c_str(), &info) == 0;
    if (found && S_ISDIR(info.st_mode)) {
      skipped.push_back(name + ": 폴더는 연결할 수 없어요 (안의 파일을 골라 주세요)");
      continue;
    }
    if (!found || !S_ISREG(info.st_mode)) {
      skipped.push_back(name + ": 파일을 찾을 수 없어요");
      continue;
    }
    const std::string text = utf8::decode_lossy(path);
    // Points into `links`, so it must not be kept past the push_back below, which may move the
    // elements. It is used up before the `continue`.
    const Link* existing = nullptr;
    for (const Link& link : links)
      if (link.path == text) existing = &link;
    if (existing) {
      added_names.push_back(existing->name);
      continue;
    }
    // `links` already holds what this call has added, so new paths /x/a.csv and /y/a.csv in one
    // call become "a.csv" and "a (2).csv". A path given twice is found as existing the second
    // time.
    Link link{unique_name(name, links), text, now_ms()};
    added_names.push_back(link.name);
    links.push_back(std::move(link));
  }
  // Saving comes before listing, which loads the store anew and would otherwise answer with the
  // old list.
  TRY_STATUS(save_change(dir, change));
  return with_lists(TRY(listing(dir)), added_names, skipped);
}

Result<ordered_json> remove(const fs::path& dir, const std::string& name) {
  ToChange change = TRY(load_to_change(dir));
  std::erase_if(change.links, [&](const Link& link) { return link.name == name; });
  TRY_STATUS(save_change(dir, change));
  return listing(dir);
}

Result<ordered_json> links_pick(const shell::App& app, const fs::path& dir) {
  shell::FileDialog dialog;
  dialog.title = "가져올 파일 선택";
  dialog.multiple = true;
  dialog.window = app.has_view("main") ? "main" : "";
  // A one-shot channel: the add-on answers once, on a thread of its own. Only
  // the callback holds the sending end, so a callback dropped unanswered
  // closes the channel instead of leaving this task waiting.
  auto channel = std::make_shared<std::promise<std::vector<std::string>>>();
  std::future<std::vector<std::string>> chosen = channel->get_future();
  // The sender is moved in, not copied: a copy left in this function would keep the channel open
  // and chosen.get() waiting. The shared_ptr also keeps the lambda copyable, which a bare promise
  // would not.
  app.pick_files(std::move(dialog), [channel = std::move(channel)](std::vector<std::string> paths) {
    try {
      channel->set_value(std::move(paths));
    } catch (const std::future_error&) {
      // A second answer is dropped: the first one counts.
    }
  });
  std::vector<std::string> paths;
  try {
    paths = chosen.get();
  } catch (const std::future_error&) {
    // The channel closed without an answer: as a cancel.
  }
  auto linked = std::make_shared<std::promise<Result<ordered_json>>>();
  std::future<Result<ordered_json>> answer = linked->get_future();
  rt::spawn_blocking_in_order(lane(dir), [linked, dir, paths = std::move(paths)] {
    try {
      linked->set_value(added(dir, paths));
    } catch (...) {
      // An exception thrown in the lane is carried over and thrown again by answer.get() on the
      // waiting task.
      linked->set_exception(std::current_exception());
    }
  });
  return answer.get();
}

std::string lane(const fs::path& dir) {
  fs::path normal = dir.lexically_normal();
  // Normalizing "a/./b/" leaves "a/b/", whose empty file name is dropped here to give "a/b". The
  // root "/" has no relative part and stays as it is. The disk is not consulted.
  if (normal.has_relative_path() && !normal.has_filename()) normal = normal.parent_path();
  return "links " + normal.string();
}

}  // namespace orvane::links
