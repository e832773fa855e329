// The system's processes as /proc shows them: for the few places that must
// find processes by their relation to one of ours (a session's members, a
// subreaper's children) rather than by an id they were handed. A process may
// end at any moment between a listing and a read: every read answers nothing
// then, never an error or an exception.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::proc {

// The ids of every process /proc shows now, ours among them, in no order.
// Never fails: an unreadable /proc shows none.
std::vector<pid_t> all_processes();

// The text of /proc/<pid>/<name> ("stat", "status", …), at most 1 MiB;
// nullopt when the process is gone or the record unreadable.
std::optional<std::string> record(pid_t pid, std::string_view name);

// What /proc/<pid>/stat says of a process: its state letter ('Z' for a
// zombie) and its place among the others.
struct Relations {
  char state = 0;
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
  // The kernel's flags of the process (PF_*: kKernelThread among them).
  unsigned long flags = 0;
  // When it started, in clock ticks after the system's boot: with the id,
  // it tells one process from a later one given the same id.
  unsigned long long started = 0;
};

// The flag of a kernel's own thread, which runs no program and holds no file.
inline constexpr unsigned long kKernelThread = 0x00200000;

// The relations of `pid`; nullopt when it is gone or its record unreadable.
std::optional<Relations> relations_of(pid_t pid);

// The relations a text of /proc/<pid>/stat tells (read by the caller, e.g.
// through a descriptor of the process's folder); nullopt when malformed.
std::optional<Relations> relations_in(std::string_view stat);

// Whether `pid` has ended, as its `relations` show it: dead, or a zombie
// whose every thread has ended. A process whose first thread ended by
// itself (pthread_exit) while others run on shows as a zombie ('Z') too, yet
// runs: it has not ended, and a signal to its thread group still ends it.
bool ended(pid_t pid, const Relations& relations);

// Whether `pid` runs: shown in /proc and not ended.
bool living(pid_t pid);

// Set in our environment (to anything), it makes lists_children() answer
// false, as on a kernel built without the listing: how the tests try it.
inline constexpr const char* kNoChildrenVariable = "ORVANE_NO_PROC_CHILDREN";

// Whether this kernel lists each process's children
// (/proc/<pid>/task/<tid>/children); without it children are found only by
// reading every process's parent.
bool lists_children();

// The children of `pid`, of all its threads, in no order: none when it is
// gone. Only where lists_children().
std::vector<pid_t> children_of(pid_t pid);

// The ids of the threads of `pid`; none when it is gone.
std::vector<pid_t> threads_of(pid_t pid);

// The children the thread `thread` of `pid` started (or, for its first
// thread, was handed as a subreaper), in no order. Only where lists_children().
std::vector<pid_t> children_of_thread(pid_t pid, pid_t thread);

// The system-call filters a process runs under, as /proc/<pid>/status shows
// them: every filter is inherited by what it starts and none can be removed.
struct Filters {
  int mode = 0;                  // "Seccomp:": 0 none, 1 strict, 2 filters
  std::optional<int> count{};    // "Seccomp_filters:", where the kernel shows it (5.9 on)
};

// The filters of `pid`; nullopt when it is gone or the kernel shows none.
std::optional<Filters> filters_of(pid_t pid);

}  // namespace orvane::proc
