// A cgroup (version 2) of the command's own, where the system lets us make
// one: below the cgroup we run in, when that one is delegated to us (the
// scopes a desktop session starts its applications and terminals in are; a
// login's session scope, owned by root, is not). Everything in it ends at
// once however fast it forks or detaches (cgroup.kill, or cgroup.freeze
// first where the kernel has no cgroup.kill), which no walk of /proc can
// promise. The command cannot leave it: its confinement grants no write
// beneath /sys.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>

namespace orvane::confine {

// Set in the watch's environment (to anything, the empty text too), it
// makes no cgroup, as on a computer that delegates none to us.
inline constexpr const char* kNoCgroupVariable = "ORVANE_NO_CONFINE_CGROUP";

class OwnCgroup {
 public:
  // Makes an empty cgroup below ours, named after our process id; nullopt
  // where that cannot be (no cgroup2 mounted, ours not ours to change, a
  // kernel with neither cgroup.kill nor cgroup.freeze).
  static std::optional<OwnCgroup> make();

  OwnCgroup(OwnCgroup&& other) noexcept;
  OwnCgroup& operator=(OwnCgroup&&) = delete;
  OwnCgroup(const OwnCgroup&) = delete;
  OwnCgroup& operator=(const OwnCgroup&) = delete;
  // Removes the cgroup if it is empty (the system keeps one that still holds
// a process; the next watch below the same cgroup removes it once empty).
  ~OwnCgroup();

  // Forks, the child born in the cgroup: at once where the kernel can
  // (clone3's CLONE_INTO_CGROUP, which moves nobody), else with this
  // process inside for the fork and moved back out after it (each move
  // waits on the whole system's cgroup lock, milliseconds on a busy
  // computer). Answers the fork's answer, and whether the child is inside
  // with us outside: a watch that stayed inside must not use the cgroup,
  // whose end would end it too.
  struct Started {
    pid_t pid = -1;
    bool inside = false;  // the child was born in the cgroup, and we are not in it
  };
  Started fork_inside() const;

  // Kills every process in the cgroup and waits until none is left, until
  // `deadline` at most. True when it is empty.
  bool kill_all(std::chrono::steady_clock::time_point deadline) const;

  // Removes the cgroup once it is empty, waiting until `deadline` at most;
  // for a process that ends by _exit.
  void remove(std::chrono::steady_clock::time_point deadline);

 private:
  OwnCgroup(std::filesystem::path folder, std::filesystem::path parent, bool has_kill)
      : folder_(std::move(folder)), parent_(std::move(parent)), has_kill_(has_kill) {}
  bool enter() const;
  bool leave() const;

  std::filesystem::path folder_;  // empty once removed or moved from
  std::filesystem::path parent_;  // the cgroup we run in
  bool has_kill_ = false;
};

}  // namespace orvane::confine
