// Ending every process below the watch, however it forks or detaches, in a
// bounded time. Each process whose parent ends is handed to the watch (its
// subreaper), so "below" is every process whose line of parents reaches it.
#pragma once

#include <chrono>

#include "confine/cgroup.h"

namespace orvane::confine {

// How long an end may take when nothing else bounds it (the command ended
// by itself): less than the program gives the watch once asked
// (process::kEndGrace).
inline constexpr std::chrono::milliseconds kTreeEndBound{1500};

// How long the rounds go on past an end's bound while processes are left
// (a tree of hundreds on a busy computer): a watch that ended then would
// hand them to nobody who ends them. The program, which waits for a stop no
// longer than process::kEndGrace, then ends the watch and what it still
// holds itself; a process in an uninterruptible wait may outlast any bound.
inline constexpr std::chrono::seconds kLeftEndBound{10};

// Kills and reaps every process below this one: the command's cgroup first,
// when it has one, then whatever /proc still shows below us, each stopped
// (SIGSTOP) before its children are read and killed only once they are
// stopped too, so that none forks or hops to a new process meanwhile, each
// through a descriptor of its own, a bounded batch of them at a time
// (util/below.h); round after round until none is left, by `deadline` where
// it can, else within kLeftEndBound.
void kill_tree(const OwnCgroup* cgroup, std::chrono::steady_clock::time_point deadline);

}  // namespace orvane::confine
