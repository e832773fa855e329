// Child processes: each one leads a process group of its own, every
// descriptor we open is O_CLOEXEC and a child keeps only its three standard
// streams, ending one means SIGKILL to its whole group (a student command's
// leader is asked first, end, so it can end what left the group), and
// every child is reaped (a Child that goes out of scope while its leader
// runs ends it as Child::end does, on the blocking pool when dropped on the
// event loop's thread; one whose leader has ended has its group killed).
// The words of a stop: `end` asks first (SIGTERM through the command's
// watch), gives the grace, then kills what is left; `kill` is SIGKILL now,
// with no ask.
// Every child is started from the runtime's lasting thread (rt::on_lasting_thread),
// so one that dies with its parent dies with this process, whichever thread
// asked for it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/fd.h"
#include "util/kinded.h"
#include "util/result.h"
#include "util/rt.h"

namespace orvane::process {

// What a child's standard stream is connected to.
enum class Stdio {
  inherit,           // our own stream
  null,              // /dev/null
  pipe,              // a pipe whose other end the Child holds
  merge_into_stdout  // stderr only: the same target as stdout (2>&1)
};

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Command {
  std::vector<std::string> argv{};  // argv[0] is looked up in PATH when it has no '/'
  // The child's whole environment; nullopt inherits ours. PATH lookup of
  // argv[0] uses this PATH when it names one.
  std::optional<Environment> env{};
  std::string cwd{};  // empty: our current folder
  Stdio stdin_mode = Stdio::null;
  Stdio stdout_mode = Stdio::pipe;
  Stdio stderr_mode = Stdio::pipe;
  // What a failed start is called: "{step}: {cause}". Empty: "spawn {argv0}".
  std::string step{};
};

// Our own environment as a list (for callers that edit a copy).
Environment current_environment();

// How a process ended.
struct ExitStatus {
  int code = -1;    // exit code, or -1 when ended by a signal
  int signal = 0;   // the ending signal, or 0
  bool success() const { return code == 0; }
  // "exit code 3", "killed by signal 9"
  std::string describe() const;
};

// How long a command's leader is given, once asked, to end what the command
// started before the rest of its group is killed. A watch bounds its own
// end well short of this (confine/watch.h), so the rest is slack for a busy
// computer, where a watch killed before it is done would leave behind what
// it had not reached yet; a leader that ends sooner is waited for no longer.
inline constexpr std::chrono::milliseconds kEndGrace{3000};

// How long what a hung-up terminal ran is given to end by itself (an editor
// saving, a server closing down) before it is ended, counted from the
// hang-up by the shell's watch (confine/watch.h) and a terminal's close
// (pty/terminal.h) alike (util/hang_up_grace.h).
inline constexpr std::chrono::milliseconds kHangUpGrace{1000};

// Why a wait failed, beside its text.
enum class WaitFault {
  other,
  not_our_child,  // ECHILD
};

// How a child ended, and what of its group was left then (process.cpp).
struct ChildEnd;

// A running (or ended, not yet dropped) child process leading its own group.
// try_wait, wait_for and kill may be called from different threads.
class Child {
 public:
  Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A leader not yet reaped: end (handed to the blocking pool on
  // the event loop's thread, which never waits for it). Else the group is
  // killed, for what the leader left in it, as kill does.
  ~Child();

  bool valid() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The process group id (equal to pid()).
  pid_t process_group() const { return pid_; }

  // The parent's ends of the pipes (empty when that stream was no pipe or was
  // taken already). Taking hands ownership to the caller.
  Fd take_stdin() { return std::move(stdin_); }
  Fd take_stdout() { return std::move(stdout_); }
  Fd take_stderr() { return std::move(stderr_); }

  // The exit status when the leader has ended (reaping it), else nullopt.
  // Errors: "{step}: {cause}"; without a step "wait for process {pid}: …".
  Result<std::optional<ExitStatus>> try_wait(std::string_view step = {});
  // try_wait, with WaitFault::not_our_child when the leader is no child of
  // ours any more (ECHILD): no later wait can reap it, and its id may name
  // someone else's group by now.
  KindedResult<std::optional<ExitStatus>, WaitFault> try_wait_kinded(std::string_view step = {});
  // Blocks until the leader ends and reaps it.
  Result<ExitStatus> wait();
  // Waits at most `timeout`; nullopt when still running.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  // SIGKILL to the whole group, then reaps the leader (at once when it was
  // reaped already) and answers how it ended. Still reaches members that
  // outlived a leader already reaped, as long as one of those in the group
  // when it was reaped is still in it (then the id is still that group's);
  // a group emptied since is never signalled by its id, which may name
  // another group by now. Never fails; a group that is gone is fine.
  ExitStatus kill();
  // process::end of this child, then reaps the leader; a leader reaped
  // already only has its group killed.
  ExitStatus end(std::chrono::milliseconds grace = kEndGrace);
  // Hands the reap to the runtime's reaper thread: once the leader ends,
  // it is reaped within about two seconds, its status kept for try_wait and
  // the rest, though nobody asks until later (a helper that ends by itself
  // when idle). For an owner that may not look for a long time.
  void reap_when_ended();
  // Stops owning the process without killing its group or reaping it: for a
  // leader already reaped whose group lives on by intent (a command that
  // started a background program), or one that is no child of ours any more.
  // Afterwards valid() is false.
  void release();

 private:
  friend Result<Child> spawn(const Command& command);
  KindedResult<std::optional<ExitStatus>, WaitFault> reap(bool block, std::string_view step = {});

  pid_t pid_ = -1;
  Fd pidfd_;
  Fd stdin_, stdout_, stderr_;
  std::shared_ptr<ChildEnd> end_;
};

// Starts `command` in a new process group. Errors: "spawn {argv0}: {cause}",
// or "{step}: {cause}" when the command names its step (no such program, not
// executable, no such folder...).
Result<Child> spawn(const Command& command);

// Writes all of `data` to a pipe leading to a child (retrying on EINTR and
// short writes). A child that closed its end makes this fail with
// "write: {strerror}" instead of ending our process with SIGPIPE.
Status write_to_child(int fd, std::string_view data);
// One write of `data` to a non-blocking pipe leading to a child: how much
// went (0 when the pipe is full now), never SIGPIPE. Error: "write:
// {strerror}" (a child that closed its end: EPIPE's).
Result<std::size_t> write_some_to_child(int fd, std::string_view data);

// Ends a student command and everything it started, for callers that kept
// only the id of its leader (which leads its own group): asks the leader
// first (SIGTERM, through a descriptor of that very process), waits at most
// `grace` for it to end, then SIGKILLs the group for what is left. The
// one asked is orvane-confine's watch, which passes the ask on to the
// command, then ends every process below it however it detached (from
// Landlock ABI 6 on the command cannot end the watch first): the leader
// itself with Landlock alone; in a sandbox the watch is bwrap's one child,
// asked past bwrap (which passes no signal on and would take its sandbox
// down at once), and its end takes the sandbox and bwrap with it. A group
// SIGKILLed first would lose the watch and leave the detached processes
// running. A watch still running after `grace` has what it holds ended
// here before it is killed (util/leader.h). Does not reap. For a leader
// its owner has not reaped (its id is taken to a descriptor at once); a
// leader gone already: nothing.
void end(pid_t leader, std::chrono::milliseconds grace = kEndGrace);

// Makes this process the subreaper of whatever its children leave behind
// (PR_SET_CHILD_SUBREAPER): a watch killed from outside hands what its
// command started to us rather than to the system's init, where
// end_left_behind finds it. Then ends, on the blocking pool, what watches
// killed before this start left (end_left_behind), says once on standard
// error what this kernel keeps us from ending or reaping, and starts the
// thread that reaps, every two seconds, what was handed to us and ended
// with nobody waiting for it (reap_unwaited). Once, at the start of a
// program that runs student commands.
void take_orphans();

// Reaps every child of ours that has been a zombie for about five seconds
// and was not started from the runtime's lasting thread (every child the
// program waits for itself is): an orphan handed to us (a double-forked
// daemon, bwrap's first process, a browser's launcher), or a child of the
// platform's libraries nobody reaped although they reap theirs at once.
// Never one whose owner waits for it, however late. Does nothing where the
// kernel lists no children (see process.cpp). Blocks briefly on /proc.
void reap_unwaited();

// Ends what watches killed from outside left behind, within about two
// seconds: every populated cgroup a watch made below ours whose watch is
// gone (util/cgroup.h), and every orphan a student command left that was
// handed to us (told by the mark every command carries, confine/mark.h),
// killed through a descriptor and reaped. Never touches a child another
// part of the program waits on, nor a daemon something other than a
// student command left (see process.cpp). Waits:
// never on the event loop's thread.
void end_left_behind();

// end_left_behind on the blocking pool, not waited for: when a watch is
// seen to end by a signal, which may have been a kill from outside.
void end_left_behind_soon();

// SIGKILL to every process but ours whose environment holds the entry
// `entry` ("NAME=value"), round after round until none is left or about a
// second has passed (a process may be forking meanwhile). A command's
// processes keep such a mark however they detach from its group (a new
// session, a parent that has exited), where a kill of the group cannot
// reach them. Answers how many signals were sent.
std::size_t kill_marked(std::string_view entry);

struct CaptureOptions {
  std::optional<std::chrono::milliseconds> timeout{};  // none: no limit
  std::string input{};                                // written to stdin, which is then closed
  const rt::CancelToken* cancel = nullptr;            // checked at least every 100 ms
  std::size_t max_output_bytes = 64 << 20;            // per stream; more is dropped
  // As StreamOptions' watch and before_end.
  std::function<bool(pid_t)> watch{};
  std::function<void(pid_t)> before_end{};
};

struct Output {
  ExitStatus status{};
  std::string stdout_text{};  // bytes as written
  std::string stderr_text{};
};

// Runs `command` to its end with stdin, stdout and stderr as pipes (its stdio
// modes are overridden) and collects both outputs. On timeout or cancel the
// command is ended as Child::end ends it, its leader reaped. Errors: "spawn ...", "{argv0}: timed out after
// {n} ms", "{argv0}: cancelled".
Result<Output> run_capture(const Command& command, const CaptureOptions& options = {});

// Why run_capture failed, beside its text.
enum class CaptureFault {
  other,  // the start, a pipe, a wait
  timed_out,
  cancelled,
  watched,  // the options' watch asked for the end
};

// run_capture, with the fault's kind.
KindedResult<Output, CaptureFault> run_capture_kinded(const Command& command, const CaptureOptions& options = {});

struct StreamOptions {
  std::optional<std::chrono::milliseconds> timeout{};  // none: no limit
  std::string input{};                                // written to stdin (when it is a pipe), which is then closed
  const rt::CancelToken* cancel = nullptr;            // checked at least every 100 ms
  // How long the pipes are still read once the leader has ended, for what
  // the rest of its group writes last; zero: only what they hold by then.
  std::chrono::milliseconds after_exit{0};
  // Called with the leader's pid about every 100 ms while it runs, on the
  // thread of the run: answering true ends it ("{argv0}: stopped by its
  // watch", CaptureFault::watched).
  std::function<bool(pid_t)> watch{};
  // Called with the leader's pid right before the leader, not yet reaped, is
  // ended on timeout, cancel or watch, while it still holds what it holds.
  std::function<void(pid_t)> before_end{};
};

// Receives the bytes read from stream 0 (stdout) or 1 (stderr), in the
// order they are read, on the thread of run_streaming.
using OutputSink = std::function<void(int stream, std::string_view bytes)>;

// Runs `command` with stdout and stderr as pipes (stdin as the command says;
// a pipe without input is the null device) and hands what they give to
// `on_output` as it arrives, on the calling thread. It waits for the leader
// only: once the leader has ended, the pipes are read for `after_exit` at
// most (whoever still holds them then is not waited for) and the group is
// killed, leftovers included. On timeout or cancel the command is ended as
// Child::end ends it (its watch asked first), its leader reaped. Errors: "spawn ..." (or the command's step), "{argv0}: timed out
// after {n} ms", "{argv0}: cancelled".
KindedResult<ExitStatus, CaptureFault> run_streaming(const Command& command, const StreamOptions& options,
                                                     const OutputSink& on_output);

}  // namespace orvane::process
