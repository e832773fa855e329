#include "confine/cgroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "util/env.h"
#include "util/fd.h"
#include "util/files.h"

namespace orvane::confine {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// /proc/self/cgroup and /proc/self/mountinfo are a few KiB.
constexpr std::uint64_t kRecordBytes = 1 << 20;

// The folder of the cgroup (version 2) this process runs in: its path from
// /proc/self/cgroup ("0::/path") below the mount of cgroup2 that shows it.
std::optional<fs::path> own_cgroup_folder() {
  const auto groups = files::read_bytes("/proc/self/cgroup", kRecordBytes);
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
    if (root == "/") return fs::path(point) / path->substr(1);
    if (*path == root || path->starts_with(root + "/")) return fs::path(point) / path->substr(root.size() + 1);
  }
  return std::nullopt;
}

bool write_text(const fs::path& file, std::string_view text) {
  const Fd opened(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  if (!opened) return false;
  ssize_t written;
  do {
    written = ::write(opened.get(), text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(text.size());
}

// The value of `key` in a flat keyed file of the cgroup ("populated 1").
std::optional<std::string> keyed_value(const fs::path& file, std::string_view key) {
  const auto text = files::read_bytes(file, kRecordBytes);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  for (std::string name, value; lines >> name >> value;)
    if (name == key) return value;
  return std::nullopt;
}

}  // namespace

std::optional<OwnCgroup> OwnCgroup::make() {
  // Set (to anything) where the watch is to do without: how the tests try
  // the way a computer that delegates no cgroup to us ends a command.
  if (env::text(kNoCgroupVariable)) return std::nullopt;
  const auto parent = own_cgroup_folder();
  if (!parent) return std::nullopt;
  const fs::path folder = *parent / ("orvane-confine-" + std::to_string(::getpid()));
  // One left by an earlier watch of the same id that was killed: empty by
  // now, or still in use and not ours to take.
  ::rmdir(folder.c_str());
  if (::mkdir(folder.c_str(), 0755) != 0) return std::nullopt;
  OwnCgroup made(folder, *parent, ::access((folder / "cgroup.kill").c_str(), W_OK) == 0);
  if (!made.has_kill_ && ::access((folder / "cgroup.freeze").c_str(), W_OK) != 0) return std::nullopt;
  return made;
}

OwnCgroup::OwnCgroup(OwnCgroup&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), parent_(std::move(other.parent_)), has_kill_(other.has_kill_) {}

OwnCgroup::~OwnCgroup() { remove(); }

void OwnCgroup::remove() {
  if (folder_.empty()) return;
  ::rmdir(folder_.c_str());
  folder_.clear();
}

bool OwnCgroup::enter() const { return write_text(folder_ / "cgroup.procs", "0"); }

bool OwnCgroup::leave() const { return write_text(parent_ / "cgroup.procs", "0"); }

bool OwnCgroup::end_all(Clock::time_point deadline) const {
  const fs::path events = folder_ / "cgroup.events";
  auto empty = [&] { return keyed_value(events, "populated").value_or("1") == "0"; };
  if (has_kill_) {
    // The kernel ends every member and refuses forks into the cgroup meanwhile.
    write_text(folder_ / "cgroup.kill", "1");
  } else {
    // Frozen, nothing in it forks; each member is then killed (a fatal
    // signal ends a frozen process too).
    write_text(folder_ / "cgroup.freeze", "1");
    while (Clock::now() < deadline && keyed_value(events, "frozen").value_or("1") != "1")
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  while (!empty()) {
    if (Clock::now() >= deadline) return false;
    if (!has_kill_) {
      std::istringstream members(files::read_bytes(folder_ / "cgroup.procs", kRecordBytes).value_or(""));
      for (pid_t pid = 0; members >> pid;) ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace orvane::confine
