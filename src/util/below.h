// The processes below one of ours (its children, theirs, and so on), found
// and signalled without ever reaching a process outside: each is signalled
// through a descriptor opened while it was still the child of a process
// already stopped, so its id was not reused meanwhile.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

#include "util/fd.h"

namespace orvane::proc {

// Stops (SIGSTOP) every process below `top`, line by line of parents: each
// is stopped before its own children are read, so none adds a child to its
// list after the read but one whose fork was already under way, and that
// one, like the children of any that ends on the way, is handed to the
// nearest subreaper and found in the next round. `top` itself is neither
// stopped nor signalled (stop it first when it may reap or fork). Answers
// descriptors of the processes stopped (none that has ended already and
// waits to be reaped), for the kill that follows; stops
// early at `deadline`, or when no descriptor can be opened any more.
std::vector<Fd> stop_below(pid_t top, std::chrono::steady_clock::time_point deadline);

}  // namespace orvane::proc
