// The pseudo-terminal itself: opening a pair of a given size, starting the
// shell on its slave side, resizing, and ending and reaping the shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "pty/shell_command.h"
#include "util/fd.h"
#include "util/mutex.h"
#include "util/process.h"
#include "util/result.h"

namespace orvane::pty {

struct PtyPair {
  Fd master;  // our side: the shell's output to read, its input to write
  Fd slave;   // the shell's terminal, until the shell holds it
};

// Opens a pseudo-terminal of `rows` × `cols` (pixel sizes 0); both ends are
// O_CLOEXEC. Error: the system's message.
Result<PtyPair> open_pty(std::uint16_t rows, std::uint16_t cols);

// Sets the terminal's size to `rows` × `cols` (pixel sizes 0), which the
// shell's foreground program hears as SIGWINCH. Error: the system's message.
Status set_size(int master, std::uint16_t rows, std::uint16_t cols);

// Starts `command` in a session of its own, leading its own process group,
// with `slave` as its controlling terminal on descriptors 0 to 2, in the
// command's folder, with no signal blocked or ignored and no other
// descriptor of ours. Answers its process id once the program runs. Error:
// the step and the system's message ("chdir /x: No such file or directory",
// "exec /bin/zsh: …", "fork: …").
Result<pid_t> start_shell(const ShellCommand& command, const Fd& slave);

// Waits for `shell` to end and reaps it.
void reap_shell(pid_t shell);

// The path of the terminal's slave side ("/dev/pts/5"); empty on failure.
std::string terminal_name(int master);

// Whether `shell` has ended, without reaping it: its id stays its own.
bool shell_ended(pid_t shell);

// How long a hung-up terminal's shell is given to end, with its jobs,
// before its session is ended as a stop ends a command (the tests' setting
// aside, util/hang_up_grace.h).
inline constexpr std::chrono::milliseconds kHangUpGrace = process::kHangUpGrace;

// SIGHUP to every process of the session `shell` leads, as a terminal's
// hang-up reaches its shell and the shell its jobs; to `shell` itself only
// where `leader_hears` (the shell's watch, which then gives what the shell
// leaves kHangUpGrace to end): a sandbox would be taken down at once, and
// its watch, a member, hears it anyway. Requires: `shell` not reaped yet,
// so its id names no other session.
void hang_up(pid_t shell, bool leader_hears);

// Ends the shell's whole session: the shell's command first, everything it
// started with it (process::end: the shell's watch or sandbox is asked, then
// the group `shell` leads is SIGKILLed), then SIGKILL to every process of
// its session (a background job leads a group of its own) and to every
// process that still holds the terminal `terminal` (its slave path; empty:
// none), one that left the session with setsid. This program itself is
// never signalled. Requires: `shell` not reaped yet, so its id names no
// other session.
void end_session(pid_t shell, const std::string& terminal);

// SIGKILL to every process that still holds the terminal `terminal` (its
// slave path) open, once its shell `shell` has ended: what keeps the
// terminal from ending. This program itself is never signalled.
void kill_holders(pid_t shell, const std::string& terminal);

// A terminal's started shell, shared by whoever closes the terminal and the
// terminal's reader, which reaps it: an end and the reap take turns, so an
// end never signals an id that the shell, once reaped, left to another
// process, and no other lock is held while an end waits.
class ShellProcess {
 public:
  // `watch_leads`: `shell` is the shell's watch itself, not a sandbox
  // around it (ShellCommand::watch_leads).
  ShellProcess(pid_t shell, std::string terminal, bool watch_leads)
      : shell_(shell), terminal_(std::move(terminal)), watch_leads_(watch_leads) {}

  pid_t pid() const { return shell_; }

  // Closes the terminal's shell as a terminal is closed, unless it has been
  // reaped: hung up first (hang_up), and what it ran given kHangUpGrace,
  // counted from the hang-up as the watch counts it, to end by itself, then
  // end_session of what is left. Waits while the shell's watch or sandbox
  // ends what it started (kHangUpGrace and process::kEndGrace at most):
  // never on the main thread.
  void close() EXCLUDES(turn_);
  // kill_holders of this shell, unless it has been reaped.
  void kill_holders() EXCLUDES(turn_);
  // Waits for the shell to end and reaps it, once an end under way is over.
  void reap() EXCLUDES(turn_);

 private:
  const pid_t shell_;
  const std::string terminal_;
  const bool watch_leads_;
  // Held for a whole end (which waits) or reap: a turn, not a look-up.
  Mutex turn_;
  bool reaped_ GUARDED_BY(turn_) = false;
};

}  // namespace orvane::pty
