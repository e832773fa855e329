// Cgroups (version 2) as the watch of a student command uses them
// (confine/cgroup.h) and as the program finds them again: the folder a
// process runs in, whether one holds a process, the end of every process
// in one, and the removal of what a watch left.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::cgroup {

// A watch's cgroup for its command is this followed by the watch's id in its
// own process namespace, made below the cgroup the watch runs in.
inline constexpr std::string_view kWatchPrefix = "orvane-confine-";

// The folder of the cgroup `pid` (0: this process) runs in, below the mount
// of cgroup2 that shows it; nullopt where there is none or it is unreadable.
std::optional<std::filesystem::path> folder_of(pid_t pid);

// The cgroup a watch (`watch`, seen from here) made for its command, while
// the watch still runs; nullopt where it made none.
std::optional<std::filesystem::path> watch_cgroup(pid_t watch);

// Writes `text` to a file of a cgroup; false when it could not.
bool write(const std::filesystem::path& file, std::string_view text);

// Waits until no process is left in `folder` (cgroup.events says
// "populated 0"; a folder gone counts as empty), woken by the kernel's
// notice of each change, until `deadline` at most. True when it is empty.
bool wait_empty(const std::filesystem::path& folder, std::chrono::steady_clock::time_point deadline);

// Kills every process in `folder` and waits until none is left, until
// `deadline` at most: cgroup.kill (or, where the kernel has none, a freeze
// first so that none forks meanwhile), then every member still listed
// killed through a descriptor of its own, round after round: cgroup.kill
// passes over a process whose first thread ended while others run on. A
// member is killed whether the freeze took or not, and the cgroup thawed if
// any is left at the deadline, so nothing stays frozen for good. True when
// it is empty.
bool kill_all(const std::filesystem::path& folder, std::chrono::steady_clock::time_point deadline);

// Removes `folder` once it is empty, waiting until `deadline` at most; true
// when it is gone.
bool remove(const std::filesystem::path& folder, std::chrono::steady_clock::time_point deadline);

// Ends and removes the cgroups of watches that are gone below `parent`,
// each within `deadline`: one whose removal gave up while its last
// processes were still ending, and one whose watch was killed from outside
// (an OOM kill) and still holds what its command started. A watch is gone
// when no process of its id runs as orvane-confine in `parent` (or, for the
// moment of a fork where the kernel cannot fork into a cgroup, in its own
// cgroup): a cgroup of a watch that runs is never touched.
void end_left_behind(const std::filesystem::path& parent, std::chrono::steady_clock::time_point deadline);

}  // namespace orvane::cgroup
