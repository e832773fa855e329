#include "util/cgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "util/fd.h"
#include "util/files.h"
#include "util/pidfd.h"
#include "util/proc.h"

namespace orvane::cgroup {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// /proc/<pid>/cgroup and mountinfo, cgroup.events and cgroup.procs are
// small; a cgroup of a huge tree lists a few KiB of ids.
constexpr std::uint64_t kRecordBytes = 1 << 20;

std::string proc_path(pid_t pid, std::string_view name) {
  return (pid == 0 ? std::string("/proc/self/") : "/proc/" + std::to_string(pid) + "/") + std::string(name);
}

// The value of `key` in the flat keyed text of a cgroup file ("populated 1").
std::optional<std::string> keyed_value(std::string_view text, std::string_view key) {
  std::istringstream lines{std::string(text)};
  for (std::string name, value; lines >> name >> value;)
    if (name == key) return value;
  return std::nullopt;
}

// Reads an open cgroup.events from its start; nullopt when unreadable.
std::optional<std::string> read_from_start(const Fd& file) {
  char buffer[512];
  ssize_t got;
  do {
    got = ::pread(file.get(), buffer, sizeof buffer, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(got));
}

// The id of `pid` in the innermost process namespace it belongs to.
std::optional<pid_t> innermost_id(pid_t pid) {
  const auto status = proc::record(pid, "status");
  if (!status) return std::nullopt;
  std::istringstream lines(*status);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("NSpid:")) continue;
    std::istringstream ids(line.substr(6));
    std::optional<pid_t> last;
    for (pid_t id = 0; ids >> id;) last = id;
    return last;
  }
  return pid;  // a kernel that shows no NSpid has one namespace in view
}

// Whether `pid` is a member of `folder` by now, as a signal by id needs.
bool member_of(pid_t pid, const fs::path& folder) { return folder_of(pid) == folder; }

// The name a watch carries in /proc (comm).
constexpr std::string_view kWatchName = "orvane-confine\n";

// Whether the watch of id `watch` that made `folder` below `parent` still
// runs: a process of that id, not ended, named as a watch, in `parent` (or
// inside `folder` for the moment of a fork). Read through a descriptor
// opened first, so the answers are of one process. Without descriptors (a
// kernel before 5.3) by its id, the process seen at the first read and the
// last the same one: a watch of another program is never taken for gone
// for want of a descriptor, which would end its command.
bool watch_runs(pid_t watch, const fs::path& parent, const fs::path& folder) {
  const Fd process = pidfd::open(watch);
  if (!process && pidfd::available()) return false;
  const auto relations = proc::relations_of(watch);
  if (!relations || proc::ended(watch, *relations) || proc::record(watch, "comm") != kWatchName) return false;
  const auto in = folder_of(watch);
  if (!in || (*in != parent && *in != folder)) return false;
  // Still unreaped after the reads: they were of the process opened.
  if (process) return pidfd::send(process, 0);
  const auto again = proc::relations_of(watch);
  return again && again->started == relations->started && !proc::ended(watch, *again);
}

}  // namespace

std::optional<fs::path> folder_of(pid_t pid) {
  const auto groups = files::read_bytes(proc_path(pid, "cgroup"), kRecordBytes);
  const auto mounts = files::read_bytes("/proc/self/mountinfo", kRecordBytes);
  if (!groups || !mounts) return std::nullopt;
  std::optional<std::string> path;
  std::istringstream group_lines(*groups);
  for (std::string line; std::getline(group_lines, line);)
    if (line.starts_with("0::/")) path = line.substr(3);
  if (!path || path->ends_with(" (deleted)")) return std::nullopt;
  // "id parent major:minor root mount-point options [tags] - type source options"
  std::istringstream mount_lines(*mounts);
  for (std::string line; std::getline(mount_lines, line);) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos || !line.substr(dash + 3).starts_with("cgroup2 ")) continue;
    std::istringstream fields(line.substr(0, dash));
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    // A name the kernel had to escape (a blank in it) is not worth reading back.
    if (point.find('\\') != std::string::npos || root.find('\\') != std::string::npos) continue;
    if (root != "/" && *path != root && !path->starts_with(root + "/")) continue;
    std::string rest = root == "/" ? *path : path->substr(root.size());
    while (rest.starts_with('/')) rest.erase(0, 1);
    return rest.empty() ? fs::path(point) : fs::path(point) / rest;
  }
  return std::nullopt;
}

std::optional<fs::path> watch_cgroup(pid_t watch) {
  const auto parent = folder_of(watch);
  const auto id = innermost_id(watch);
  if (!parent || !id) return std::nullopt;
  fs::path folder = *parent / (std::string(kWatchPrefix) + std::to_string(*id));
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::nullopt;
  return folder;
}

bool write(const fs::path& file, std::string_view text) {
  const Fd opened(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  if (!opened) return false;
  ssize_t written;
  do {
    written = ::write(opened.get(), text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(text.size());
}

namespace {

// How often the members are read where no notice of a change can be had.
constexpr std::chrono::milliseconds kMembersLook{10};

// wait_empty without cgroup.events (it could not be opened or read): the
// member list read every few ms, until it is empty or `deadline`.
bool members_gone(const fs::path& folder, Clock::time_point deadline) {
  while (true) {
    std::error_code error;
    if (!fs::exists(folder, error) && !error) return true;
    const auto members = files::read_bytes(folder / "cgroup.procs", kRecordBytes);
    if (members && members->find_first_of("0123456789") == std::string::npos) return true;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, kMembersLook));
  }
}

}  // namespace

bool wait_empty(const fs::path& folder, Clock::time_point deadline) {
  const Fd events(::open((folder / "cgroup.events").c_str(), O_RDONLY | O_CLOEXEC));
  if (!events) return errno == ENOENT || members_gone(folder, deadline);
  while (true) {
    // Read before each wait: the kernel then wakes the wait at the next change.
    const auto text = read_from_start(events);
    if (!text) return members_gone(folder, deadline);
    if (keyed_value(*text, "populated") == "0") return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd change{events.get(), POLLPRI, 0};
    // Bounded anyway: a change between the read and the wait is seen late, never lost.
    ::poll(&change, 1, static_cast<int>(std::min<long long>(left, 50)));
  }
}

bool kill_all(const fs::path& folder, Clock::time_point deadline) {
  // The kernel ends every member and refuses forks into the cgroup
  // meanwhile; without cgroup.kill, frozen, nothing in it forks.
  const bool killing = write(folder / "cgroup.kill", "1");
  const bool freezing = !killing && write(folder / "cgroup.freeze", "1");
  while (true) {
    if (wait_empty(folder, std::min(deadline, Clock::now() + std::chrono::milliseconds(20)))) return true;
    // Each member left is killed through its own descriptor, as a thread
    // group: cgroup.kill passes over a process whose first thread has ended
    // while others run on (its signal goes to that thread alone), and a
    // fatal signal ends a frozen process too, whether the freeze has taken
    // yet or not.
    std::istringstream members(files::read_bytes(folder / "cgroup.procs", kRecordBytes).value_or(""));
    for (pid_t pid = 0; members >> pid;) {
      // Opened, then found a member still: its id was not reused meanwhile.
      const Fd process = pidfd::open(pid);
      if (process && member_of(pid, folder)) pidfd::send(process, SIGKILL);
    }
    if (Clock::now() >= deadline) break;
  }
  if (freezing) write(folder / "cgroup.freeze", "0");
  return false;
}

bool remove(const fs::path& folder, Clock::time_point deadline) {
  if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return true;
  if (errno != EBUSY || !wait_empty(folder, deadline)) return false;
  // Empty now; the last member's end may still be settling.
  while (::rmdir(folder.c_str()) != 0) {
    if (errno == ENOENT) return true;
    if (errno != EBUSY || Clock::now() >= deadline) return false;
    ::usleep(1000);
  }
  return true;
}

void end_left_behind(const fs::path& parent, Clock::time_point deadline) {
  // Listed first, the listing closed before any wait.
  std::vector<std::pair<fs::path, pid_t>> found;
  DIR* listing = ::opendir(parent.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (entry->d_type != DT_DIR || !name.starts_with(kWatchPrefix)) continue;
    pid_t watch = 0;
    const std::string_view digits = name.substr(kWatchPrefix.size());
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), watch);
    if (error != std::errc() || end != digits.data() + digits.size() || watch <= 0) continue;
    found.emplace_back(parent / name, watch);
  }
  ::closedir(listing);
  for (const auto& [folder, watch] : found) {
    if (watch_runs(watch, parent, folder)) continue;
    kill_all(folder, deadline);
    ::rmdir(folder.c_str());
  }
}

}  // namespace orvane::cgroup
