#include "confine/watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "confine/cgroup.h"
#include "confine/sockets.h"
#include "confine/tree.h"
#include "util/env.h"
#include "util/hang_up_grace.h"

namespace orvane::confine {
namespace {

int refuse(const char* step) {
  std::fprintf(stderr, "orvane-confine: %s: %s\n", step, std::strerror(errno));
  return 126;
}

// Passes `signal` on to the command's own group (its shell, npm, a server),
// or to the command alone where it leads no group (a terminal's shell that
// has not made its own yet). Only while `command` is not reaped, so its id
// is still its own.
void pass_on(pid_t command, int signal) {
  if (::killpg(command, signal) != 0) ::kill(command, signal);
}

constexpr std::chrono::milliseconds kGroupLook{10};

// A stop's ask: the command's group hears SIGTERM as it would without us
// (a trap runs, a server closes its database, a shell saves its history)
// and gets `grace` to end, meanwhile reaping whatever else ends. The whole
// group is waited for, not only the command: a wrapper shell without a
// trap ends at once, while the server's shell below it is still running
// its own. Answers whether the command has ended (and was reaped).
bool ask_command(pid_t command, std::chrono::milliseconds grace) {
  // A watch made slow on purpose, as on a computer too busy to run it.
  if (const auto delay = env::text(kSlowAskVariable))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay->c_str())));
  pass_on(command, SIGTERM);
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  bool command_ended = false;
  while (true) {
    pid_t reaped;
    while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
      if (reaped == command) command_ended = true;
    }
    // The group's id stays the command's while any member is left.
    if (command_ended && ::killpg(command, 0) != 0) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return command_ended;
    // A member whose parent is another member ends without a word to us:
    // once the command is gone the group is looked at every few ms.
    const auto until_next =
        command_ended ? std::min<std::chrono::steady_clock::duration>(left, kGroupLook) : left;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(until_next);
    const timespec wait{seconds.count(), (until_next - seconds) / std::chrono::nanoseconds(1)};
    ::sigtimedwait(&child_ended, nullptr, &wait);
  }
}

// After a hang-up, what the command left running (its jobs, hung up with
// it) may end by itself until `deadline` (the grace counted from the
// hang-up, as the terminal's close counts it), reaped as it ends: until
// nothing is left below us (every orphan below is ours), the deadline has
// passed, or a stop or the program's end comes.
void let_the_rest_end(const sigset_t& watched, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    pid_t reaped;
    while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD) return;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{seconds.count(), (left - seconds) / std::chrono::nanoseconds(1)};
    siginfo_t info{};
    const int got = ::sigtimedwait(&watched, &info, &wait);
    if (got == SIGTERM || got == kParentGone) return;
  }
}

void ignore_signal(int) {}

// The next of the `watched` signals (blocked), answering the command's
// sockets meanwhile where we mediate them (`signals` then reads them).
int next_signal(const sigset_t& watched, const Fd& signals, SocketMediator* sockets) {
  siginfo_t info{};
  if (!sockets) return ::sigwaitinfo(&watched, &info);
  while (true) {
    const timespec now{0, 0};
    if (const int got = ::sigtimedwait(&watched, &info, &now); got > 0) return got;
    std::vector<pollfd> polls = sockets->polls();
    polls.push_back({.fd = signals.get(), .events = POLLIN, .revents = 0});
    if (::poll(polls.data(), polls.size(), sockets->timeout_ms()) < 0 && errno != EINTR) return -1;
    polls.pop_back();
    sockets->serve(polls);
  }
}

// In the command, after `confine`: hands the listener (when there is one)
// to the watch through `to_watch` by its number, which the watch takes with
// pidfd_getfd, and closes its own copy once the watch says (`from_watch`)
// that it holds it. Plain reads and writes: the mark would hand sends to
// the watch, which cannot answer yet.
void hand_over(Fd listener, const Fd& to_watch, const Fd& from_watch) {
  const int number = listener.get();
  if (::write(to_watch.get(), &number, sizeof number) != sizeof number) ::_exit(126);
  if (!listener) return;
  char taken = 0;
  if (::read(from_watch.get(), &taken, 1) != 1) ::_exit(126);
}

// In the watch: the command's listener, by the number it wrote.
Fd take_over(pid_t child, const Fd& from_command, const Fd& to_command) {
  int number = -1;
  if (::read(from_command.get(), &number, sizeof number) != sizeof number || number < 0) return Fd();
  Fd process(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  Fd listener(process ? static_cast<int>(::syscall(SYS_pidfd_getfd, process.get(), number, 0)) : -1);
  // Without it the command's calls would wait forever: it ends instead.
  if (!listener) ::kill(child, SIGKILL);
  const char taken = 1;
  (void)!::write(to_command.get(), &taken, 1);
  return listener;
}

// Ends this process by `signal`, as the command was ended.
[[noreturn]] void exit_by(int signal) {
  // The command's crash left its own core where it was wanted; ours is no use.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), signal);
  ::_exit(128 + signal);  // a signal whose default is to go on
}

}  // namespace

int run_watched(char** command, const std::function<Result<Fd>()>& confine, const WatchOptions& options) {
  const pid_t parent = ::getppid();
  sigset_t watched, previous;
  sigemptyset(&watched);
  for (const int signal : {SIGCHLD, SIGTERM, kParentGone, SIGHUP, SIGINT}) sigaddset(&watched, signal);
  if (::sigprocmask(SIG_BLOCK, &watched, &previous) != 0) return refuse("block signals");
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return refuse("become a subreaper");
  if (::prctl(PR_SET_PDEATHSIG, kParentGone) != 0) return refuse("watch the parent");
  // A parent that ended before the watch began sent nothing.
  if (::getppid() != parent) return 126;

  // The way the command's listener comes to us, both ways.
  auto up = make_pipe();
  auto down = make_pipe();
  if (!up || !down) return refuse("pipe");

  // Born in a cgroup of its own where the system lets us make one, so that
  // its end reaches everything it starts however that forks.
  std::optional<OwnCgroup> cgroup = OwnCgroup::make();
  pid_t child = -1;
  if (cgroup) {
    const auto started = cgroup->fork_inside();
    child = started.pid;
    if (child > 0 && !started.inside) cgroup.reset();
  } else {
    child = ::fork();
  }
  if (child < 0) return refuse("fork");
  if (child == 0) {
    // A session of our own has no controlling terminal: nothing the command
    // opens as /dev/tty can push input into the terminal the program was
    // started from. A terminal's shell keeps ours, whose terminal is its own.
    if (!options.keep_session) ::setsid();
    // Outside our group now, the command ends with us whoever ends us.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    // Only this process runs here (orvane-confine starts no thread), so the
    // confinement may allocate.
    auto confined = confine();
    if (!confined) {
      std::fprintf(stderr, "orvane-confine: %s\n", confined.error().c_str());
      ::_exit(126);
    }
    hand_over(std::move(*confined), up->write_end, down->read_end);
    ::execv(command[0], command);
    std::fprintf(stderr, "orvane-confine: %s: %s\n", command[0], std::strerror(errno));
    ::_exit(127);
  }
  up->write_end.reset();
  down->read_end.reset();
  std::optional<SocketMediator> sockets;
  Fd signals;
  if (Fd listener = take_over(child, up->read_end, down->write_end)) {
    // Without a way to wait on both, the listener closes: the command's
    // socket calls then fail (ENOSYS) rather than wait.
    signals.reset(::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK));
    if (signals) sockets.emplace(std::move(listener), options.own_sockets);
  }
  up->read_end.reset();
  down->write_end.reset();
  for (const int signal : {SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(signal, SIG_IGN);
  // Caught (never run: they stay blocked for sigwaitinfo), as the first
  // process of a sandbox's process namespace must for them to arrive at all.
  for (const int signal : {SIGTERM, kParentGone, SIGHUP, SIGINT}) ::signal(signal, ignore_signal);
  bool command_reaped = false;
  // When the first hang-up came: the grace of what the command leaves
  // counts from there, not from the command's end.
  std::optional<std::chrono::steady_clock::time_point> hung_up;

  while (true) {
    const int got = next_signal(watched, signals, sockets ? &*sockets : nullptr);
    if (got < 0) continue;  // EINTR
    if (got == SIGTERM || got == kParentGone) {
      const auto stop_by = std::chrono::steady_clock::now() + kStopBound;
      // The program asked: the command hears it first. A program that is
      // gone (killed) waits for nothing, so what the command started is
      // ended at once rather than after the command's grace.
      if (!command_reaped && got == SIGTERM) ask_command(child, kAskGrace);
      kill_tree(cgroup ? &*cgroup : nullptr, stop_by);
      if (cgroup) cgroup->remove(stop_by);
      exit_by(SIGTERM);
    }
    // A hang-up of our terminal or an interrupt sent to us is the command's.
    if (got == SIGHUP || got == SIGINT) {
      if (!command_reaped) pass_on(child, got);
      if (got == SIGHUP && !hung_up) hung_up = std::chrono::steady_clock::now();
      continue;
    }
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (reaped != child) continue;  // an orphan handed to us, now reaped
      command_reaped = true;
      if (hung_up) let_the_rest_end(watched, *hung_up + hang_up_grace());
      const auto deadline = std::chrono::steady_clock::now() + kTreeEndBound;
      kill_tree(cgroup ? &*cgroup : nullptr, deadline);
      if (cgroup) cgroup->remove(deadline);
      if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
      exit_by(WTERMSIG(status));
    }
  }
}

}  // namespace orvane::confine
