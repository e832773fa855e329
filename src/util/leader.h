// A command's leader as a caller keeps it to end it later (the running
// command of an agent's run, a development server's), while the Child that
// started it owns and reaps it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>

#include "util/fd.h"
#include "util/process.h"

namespace orvane::process {

// The leader's id with a descriptor of that very process, shared by the
// copies. The id is signalled only while the descriptor shows the process
// unreaped, so no signal reaches a later process given the same id.
struct Leader {
  pid_t pid = -1;
  std::shared_ptr<const Fd> pidfd{};
};

// The leader of `child`, taken before the child is first waited on (so it
// is not reaped yet and its id is its own).
Leader leader_of(const Child& child);

// process::end of a kept leader: asks its watch (SIGTERM) and waits at most
// `grace` for the leader to end; a watch still running then (a busy
// computer) has what it holds ended here (its command's cgroup, else every
// process below it, each through a descriptor of its own) before it is
// killed; then the leader's group is killed, and a cgroup the watch left is
// removed once empty. Does not reap. A leader reaped already: nothing (its
// id may be another's by now).
void end(const Leader& leader, std::chrono::milliseconds grace = kEndGrace);

}  // namespace orvane::process
