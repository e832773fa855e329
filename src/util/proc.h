// The system's processes as /proc shows them: for the few places that must
// find processes by their relation to one of ours (a session's members, a
// subreaper's children) rather than by an id they were handed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace orvane::proc {

// The ids of every process /proc shows now, ours among them, in no order.
// Never fails: an unreadable /proc shows none.
std::vector<pid_t> all_processes();

// What /proc/<pid>/stat says of a process's place among the others.
struct Relations {
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

// The relations of `pid`; nullopt when it is gone or its record unreadable.
std::optional<Relations> relations_of(pid_t pid);

}  // namespace orvane::proc
