#include "util/proc.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <sstream>
#include <string>

#include "util/env.h"
#include "util/files.h"

namespace orvane::proc {

namespace {

// A record of /proc is a few KiB; a longer one is not read whole.
constexpr std::uint64_t kRecordBytes = 1 << 20;

// The numbered entries of a folder of /proc (processes, or a process's
// threads); none when it cannot be read.
std::vector<pid_t> numbered(const std::string& folder) {
  std::vector<pid_t> found;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    pid_t pid = 0;
    auto [last, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed == std::errc() && last == name.data() + name.size() && pid > 0) found.push_back(pid);
  }
  return found;
}

}  // namespace

std::vector<pid_t> all_processes() { return numbered("/proc"); }

std::optional<std::string> record(pid_t pid, std::string_view name) {
  auto text = files::read_bytes("/proc/" + std::to_string(pid) + "/" + std::string(name), kRecordBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<Relations> relations_of(pid_t pid) {
  const auto text = record(pid, "stat");
  if (!text) return std::nullopt;
  return relations_in(*text);
}

std::optional<Relations> relations_in(std::string_view text) {
  // The command's name, in parentheses, may hold anything: the fields
  // follow its last closing one ("… ) S parent group session …").
  const std::size_t end = text.rfind(')');
  if (end == std::string_view::npos || end + 2 > text.size()) return std::nullopt;
  std::istringstream fields(std::string(text.substr(end + 2)));
  Relations relations;
  fields >> relations.state >> relations.parent >> relations.group >> relations.session;
  // tty_nr, tpgid, then the flags (9); minflt … itrealvalue: the 12 fields
  // (10 to 21) between them and the start time (22).
  std::string skipped;
  fields >> skipped >> skipped >> relations.flags;
  for (int field = 0; field < 12 && fields; ++field) fields >> skipped;
  fields >> relations.started;
  if (!fields) return std::nullopt;
  return relations;
}

bool ended(pid_t pid, const Relations& relations) {
  if (relations.state == 'X') return true;
  if (relations.state != 'Z') return false;
  // The count of threads (the first one among them) while any runs.
  const auto status = record(pid, "status");
  if (!status) return true;
  const std::size_t at = status->find("\nThreads:");
  if (at == std::string::npos) return true;
  std::istringstream count(status->substr(at + 9, 32));
  int threads = 0;
  return !(count >> threads) || threads <= 1;
}

bool living(pid_t pid) {
  const auto relations = relations_of(pid);
  return relations && !ended(pid, *relations);
}

bool lists_children() {
  if (env::text(kNoChildrenVariable)) return false;
  return ::access(("/proc/self/task/" + std::to_string(::gettid()) + "/children").c_str(), R_OK) == 0;
}

std::vector<pid_t> threads_of(pid_t pid) { return numbered("/proc/" + std::to_string(pid) + "/task"); }

std::vector<pid_t> children_of_thread(pid_t pid, pid_t thread) {
  std::vector<pid_t> children;
  // Ids separated by spaces, a few bytes each.
  const auto text = record(pid, "task/" + std::to_string(thread) + "/children");
  if (!text) return children;
  std::istringstream ids(*text);
  for (pid_t child = 0; ids >> child;) children.push_back(child);
  return children;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  for (const pid_t thread : threads_of(pid)) {
    const std::vector<pid_t> more = children_of_thread(pid, thread);
    children.insert(children.end(), more.begin(), more.end());
  }
  return children;
}

std::optional<Filters> filters_of(pid_t pid) {
  const auto status = record(pid, "status");
  if (!status) return std::nullopt;
  // "\nName:\t<number>": the number after the tab, if the line is there.
  const auto number = [&](std::string_view name) -> std::optional<int> {
    const std::size_t at = status->find("\n" + std::string(name) + ":");
    if (at == std::string::npos) return std::nullopt;
    std::istringstream value(status->substr(at + name.size() + 2, 32));
    int found = 0;
    if (!(value >> found)) return std::nullopt;
    return found;
  };
  const auto mode = number("Seccomp");
  if (!mode) return std::nullopt;
  return Filters{.mode = *mode, .count = number("Seccomp_filters")};
}

}  // namespace orvane::proc
