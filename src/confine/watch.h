// Running a command so that it, and everything it starts, ends with the
// program that asked for it. In a sandbox of its own a command's processes
// end with the sandbox; with Landlock alone nothing else would end them, so
// orvane-confine stays as their parent and ends them itself.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "util/fd.h"
#include "util/process.h"
#include "util/result.h"

namespace orvane::confine {

// How long the command is given to end once a stop's SIGTERM is passed on,
// before the rest is ended.
inline constexpr std::chrono::milliseconds kAskGrace{1000};

// How long a stop takes at most, the ask and the end of what is left
// together: well short of the program's own grace for the watch
// (process::kEndGrace), so that the watch is done before the program kills
// what is left of its group, even on a busy computer.
inline constexpr std::chrono::milliseconds kStopBound{1700};
static_assert(kAskGrace < kStopBound && kStopBound < process::kEndGrace);

// The signal the watch gets when the process that started it ends (the
// parent-death signal): apart from a stop's SIGTERM, since in a sandbox the
// watch's parent is outside its process namespace and getppid() answers 0
// from the start, so the parent cannot be asked after.
inline constexpr int kParentGone = SIGUSR1;

// Set in the watch's environment to a number of milliseconds, it makes the
// watch wait that long before it passes a stop's ask on: how the tests try
// a watch too slow to finish before the program ends it.
inline constexpr const char* kSlowAskVariable = "ORVANE_CONFINE_SLOW_ASK_MS";

struct WatchOptions {
  // The command stays in our session (a terminal's shell, whose terminal is
  // our controlling terminal); else it starts a session of its own.
  bool keep_session = false;
  // The folders whose socket files the command may reach, where its
  // confinement hands its sockets to us (confine/sockets.h).
  std::vector<std::filesystem::path> own_sockets{};
};

// Runs `command` (argv, ending in a null pointer; its first word a path) as
// a child, in a session of its own unless `options` keep it in ours, which
// calls `confine` (its mark and Landlock confinement) before it runs the
// command, and waits for it. Where `confine` answers the listener of the
// mark's notifications, we take it over before the command runs (the
// command keeps no copy) and answer its sockets' calls while we wait
// (confine/sockets.h): if we end, its calls waiting on us fail (ENOSYS). The command gets SIGKILL if we end before it. We stay outside that confinement, so from
// Landlock ABI 6 on the command can signal nothing outside it, us included,
// and cannot end us before we end what it started (below ABI 6 it still
// can). A `confine` that fails ends the command with 126 after one line on
// stderr, before it runs. We wait as the subreaper of every process it
// starts: a process whose parent ends becomes ours, however it detaches (a
// session or group of its own). The command is born in a cgroup of its own
// where the system lets us make one (confine/cgroup.h), and every end below
// goes through kill_tree (confine/tree.h), bounded in time, which misses
// nothing that forks or hops meanwhile. The process that started us is watched by
// the parent-death signal (kParentGone), which fires when the thread that
// started us ends (the program starts every child from a thread that lives
// as long as it does), or in a sandbox when bwrap ends, which ends with the
// program.
//   - The command ends: whatever it left running is ended (SIGKILL), and we
//     end as it did, with its exit code or by its signal.
//   - SIGTERM arrives (a stop): SIGTERM is passed on
//     to the command's group and the command gets kAskGrace to end; then
//     whatever is left of everything it started is ended, all within
//     kStopBound where the computer lets us (else on past it, as
//     kill_tree goes on), and we end by SIGTERM.
//   - kParentGone arrives (the program was killed): everything the command
//     started is ended at once, and we end by SIGTERM.
// A watch killed before it is done (a busy computer) leaves nothing: the
// program then ends what it held itself (process::end).
//   - SIGHUP or SIGINT arrives (our terminal hung up): passed on to the
//     command's group; the command decides. Once a hang-up has come, what
//     the command started may end by itself (a job's SIGHUP handler saving
//     its work) until the hang-up grace (util/hang_up_grace.h), counted
//     from the first hang-up as the terminal's close counts it, is over,
//     however long the command itself took to end; then the rest is ended.
//     A stop or the program's end meanwhile cuts the grace short.
// Job control's other signals (SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU) are the
// command's: we ignore them. In a sandbox we are the first process of its
// process namespace (bwrap's --as-pid-1), so our end ends it whole. Returns only when the watch cannot begin: 126 after a line on
// stderr; a command that cannot be run ends with 127, as exec's failures do.
int run_watched(char** command, const std::function<Result<Fd>()>& confine, const WatchOptions& options = {});

}  // namespace orvane::confine
