#include "agent/tools/list.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "agent/tools/paths.h"

namespace orvane::agent {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 9> kSkipped = {"node_modules", ".git",        "dist",  "build", ".next",
                                                      ".venv",        "venv",        "__pycache__", ".cache"};

// Returns false when the visitor asked to stop.
bool walk_below(const fs::path& folder, int depth, const std::function<bool(const WalkEntry&)>& visit) {
  std::vector<std::pair<std::string, fs::file_type>> entries;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return true;
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code status_error;
    const auto status = it->symlink_status(status_error);
    if (status_error) continue;
    entries.emplace_back(it->path().filename().string(), status.type());
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, type] : entries) {
    const bool is_folder = type == fs::file_type::directory;
    if (is_folder && is_skipped_folder(name)) continue;
    if (!is_folder && is_patch_leftover(name)) continue;
    const fs::path path = folder / name;
    if (!visit(WalkEntry{path, depth, type})) return false;
    if (is_folder && depth < kWalkDepth && !walk_below(path, depth + 1, visit)) return false;
  }
  return true;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in a leftover's name, or 0.
long leftover_pid(std::string_view name) {
  name.remove_suffix(std::string_view(".removed").size());
  const std::size_t dash = name.rfind('-');
  const std::size_t dot = name.rfind('.', dash);
  const std::string_view pid = name.substr(dot + 1, dash - dot - 1);
  if (pid.size() > 9) return 0;
  return std::stol(std::string(pid));
}

}  // namespace

bool is_patch_leftover(std::string_view name) {
  constexpr std::string_view kEnd = ".removed";
  if (!name.starts_with('.') || !name.ends_with(kEnd)) return false;
  name.remove_suffix(kEnd.size());
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(dash + 1))) return false;
  const std::size_t dot = name.rfind('.', dash);
  if (dot == std::string_view::npos || dot < 2 || !all_digits(name.substr(dot + 1, dash - dot - 1))) return false;
  return true;
}

std::string patch_leftover_name(std::string_view name, long pid, unsigned attempt) {
  return fmt::format(".{}.{}-{}.removed", name, pid, attempt);
}

void remove_patch_leftovers(const fs::path& activity) {
  walk(activity, [](const WalkEntry& entry) {
    if (entry.type != fs::file_type::directory) return true;
    std::error_code error;
    for (fs::directory_iterator it(entry.path, error); !error && it != fs::directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (!is_patch_leftover(name)) continue;
      std::error_code status_error;
      if (it->symlink_status(status_error).type() != fs::file_type::regular) continue;
      // A patch still running (here or in another process) needs its copies
      // to take its steps back; only those of a process that is gone are removed.
      const long pid = leftover_pid(name);
      if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      (void)::unlink(it->path().c_str());
    }
    return true;
  });
}

bool is_skipped_folder(std::string_view name) {
  return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

void walk(const fs::path& start, const std::function<bool(const WalkEntry&)>& visit) {
  std::error_code error;
  const auto status = fs::status(start, error);
  if (error) return;
  if (!visit(WalkEntry{start, 0, status.type()})) return;
  if (status.type() == fs::file_type::directory) walk_below(start, 1, visit);
}

Result<std::string> list_files(const fs::path& activity, std::string_view path) {
  const std::string written(path);
  auto folder = TRY(resolve(activity, path));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail(written + ": not a folder");
  const fs::path base = shown_base(activity);
  std::string out;
  std::size_t listed = 0;
  std::size_t more = 0;
  walk(folder, [&](const WalkEntry& entry) {
    if (entry.depth == 0) return true;
    if (listed == kMostListed) {
      ++more;
      return true;
    }
    if (listed++ > 0) out += '\n';
    out += shown_from(base, entry.path);
    if (entry.type == fs::file_type::directory) out += '/';
    return true;
  });
  if (listed == 0) return std::string("(empty)");
  if (more > 0) out += fmt::format("\n(+{} more)", more);
  return out;
}

}  // namespace orvane::agent
