// The processes below one of ours (its children, theirs, and so on), found
// and signalled without ever reaching a process outside: each is signalled
// through a descriptor opened while it was still the child of a process
// already stopped, so its id was not reused meanwhile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace orvane::proc {

// How many descriptors of processes kill_below holds at once, at most: a
// tree of thousands never fills the descriptor table, where any open
// anywhere in the program would fail meanwhile.
inline constexpr std::size_t kMostHeld = 64;

// Kills (SIGKILL) every process below `top`, line by line of parents: each
// is stopped (SIGSTOP) before its own children are read, so none adds a
// child to its list after the read but one whose fork was already under
// way, and that one, like the children of any that ends on the way, is
// handed to the nearest subreaper and found in the next round. The stopped
// are killed a batch at a time (at most kMostHeld), each descriptor closed
// once used; a child listed below one killed meanwhile is handed to `top`
// (a subreaper) and is still found, below it. `top` itself is neither
// stopped nor signalled: stop it first when it may reap or fork, and keep it
// a subreaper. A process whose first thread ended while others run on is
// killed like any other; one that has ended and waits to be reaped is left.
// Answers how many were killed; stops early at `deadline`, or when no
// descriptor can be opened any more.
std::size_t kill_below(pid_t top, std::chrono::steady_clock::time_point deadline);

}  // namespace orvane::proc
