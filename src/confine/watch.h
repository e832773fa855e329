// Running a command so that it, and everything it starts, ends with the
// program that asked for it. In a sandbox of its own a command's processes
// end with the sandbox; with Landlock alone nothing else would end them, so
// orvane-confine stays as their parent and ends them itself.
#pragma once

#include <functional>

#include "util/result.h"

namespace orvane::confine {

// Runs `command` (argv, ending in a null pointer; its first word a path) as
// a child, which calls `confine` (its Landlock confinement) before it runs
// the command, and waits for it. We stay outside that confinement, so from
// Landlock ABI 6 on the command can signal nothing outside it, us included,
// and cannot end us before we end what it started (below ABI 6 it still
// can). A `confine` that fails ends the command with 126 after one line on
// stderr, before it runs. We wait as the subreaper of every process it
// starts: a process whose parent ends becomes ours, however it detaches (a
// session or group of its own). The command is born in a cgroup of its own
// where the system lets us make one (confine/cgroup.h), and every end below
// goes through end_tree (confine/tree.h), bounded in time, which misses
// nothing that forks or hops meanwhile. The process that started us is watched by
// the parent-death signal (SIGTERM), which fires when the thread that
// started us ends: the program starts every child from a thread that lives
// as long as it does.
//   - The command ends: whatever it left running is ended (SIGKILL), and we
//     end as it did, with its exit code or by its signal.
//   - Our parent ends, or SIGTERM arrives: the command and everything it
//     started are ended, and we end by SIGTERM.
// Signals that a terminal or job control sends to a whole group (SIGINT,
// SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU) are the command's: we ignore
// them. Returns only when the watch cannot begin: 126 after a line on
// stderr; a command that cannot be run ends with 127, as exec's failures do.
int run_watched(char** command, const std::function<Status()>& confine);

}  // namespace orvane::confine
