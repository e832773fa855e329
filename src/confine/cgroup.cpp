#include "confine/cgroup.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <utility>

#include "util/cgroup.h"
#include "util/env.h"
#include "util/fd.h"

namespace orvane::confine {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a watch's start gives what earlier watches left, at most.
constexpr std::chrono::milliseconds kLeftBehindBound{500};

std::optional<OwnCgroup> OwnCgroup::make() {
  // Set (to anything) where the watch is to do without: how the tests try
  // the way a computer that delegates no cgroup to us ends a command.
  if (env::text(kNoCgroupVariable)) return std::nullopt;
  const auto parent = cgroup::folder_of(0);
  if (!parent) return std::nullopt;
  const fs::path folder = *parent / (std::string(cgroup::kWatchPrefix) + std::to_string(::getpid()));
  // One left by an earlier watch of the same id that was killed: empty by
  // now, or still in use and not ours to take.
  if (::mkdir(folder.c_str(), 0755) != 0 && (errno != EEXIST || ::rmdir(folder.c_str()) != 0 ||
                                             ::mkdir(folder.c_str(), 0755) != 0))
    return std::nullopt;
  OwnCgroup made(folder, *parent, ::access((folder / "cgroup.kill").c_str(), W_OK) == 0);
  if (!made.has_kill_ && ::access((folder / "cgroup.freeze").c_str(), W_OK) != 0) return std::nullopt;
  // What earlier watches left behind: their removal given up while their
  // last processes were still ending, or the watch killed from outside.
  cgroup::end_left_behind(*parent, Clock::now() + kLeftBehindBound);
  return made;
}

OwnCgroup::OwnCgroup(OwnCgroup&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), parent_(std::move(other.parent_)), has_kill_(other.has_kill_) {}

OwnCgroup::~OwnCgroup() { remove(Clock::now()); }

void OwnCgroup::remove(Clock::time_point deadline) {
  if (folder_.empty()) return;
  cgroup::remove(folder_, deadline);
  folder_.clear();
}

OwnCgroup::Started OwnCgroup::fork_inside() const {
  const Fd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) {
    clone_args args{};
    args.flags = CLONE_INTO_CGROUP;
    args.exit_signal = SIGCHLD;
    args.cgroup = static_cast<std::uint64_t>(folder.get());
    const long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid >= 0) return {static_cast<pid_t>(pid), true};
    // A kernel before 5.7 (or one that refuses it): the moves below.
  }
  if (!enter()) return {::fork(), false};
  const pid_t pid = ::fork();
  if (pid == 0) return {pid, true};  // the child stays where it was born
  return {pid, leave()};
}

bool OwnCgroup::enter() const { return cgroup::write(folder_ / "cgroup.procs", "0"); }

bool OwnCgroup::leave() const { return cgroup::write(parent_ / "cgroup.procs", "0"); }

bool OwnCgroup::kill_all(Clock::time_point deadline) const { return cgroup::kill_all(folder_, deadline); }

}  // namespace orvane::confine
