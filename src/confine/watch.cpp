#include "confine/watch.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/proc.h"

namespace orvane::confine {
namespace {

int refuse(const char* step) {
  std::fprintf(stderr, "orvane-confine: %s: %s\n", step, std::strerror(errno));
  return 126;
}

std::vector<pid_t> children() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  for (const pid_t pid : proc::all_processes()) {
    const auto relations = proc::relations_of(pid);
    if (relations && relations->parent == self) found.push_back(pid);
  }
  return found;
}

// Ends every process below us. Each one killed hands its own children to us
// (we are their subreaper), so this goes round until none is left; bounded,
// for a command that forks faster than it is ended.
void end_descendants() {
  for (int round = 0; round < 100'000; ++round) {
    // Nothing below us at all (the usual end): no need to look at /proc.
    const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
    if (ended < 0 && errno == ECHILD) return;
    if (ended > 0) continue;
    const std::vector<pid_t> found = children();
    // Children that /proc does not show cannot be ended from here.
    if (found.empty()) return;
    for (const pid_t child : found) ::kill(child, SIGKILL);
    while (::waitpid(-1, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

// Passes `signal` on to the command's own group (its shell, npm, a server),
// or to the command alone where it leads no group (a terminal's shell that
// has not made its own yet). Only while `command` is not reaped, so its id
// is still its own.
void pass_on(pid_t command, int signal) {
  if (::killpg(command, signal) != 0) ::kill(command, signal);
}

// A stop's ask: the command hears SIGTERM as it would without us (a
// trap runs, a server closes its database, a shell saves its history) and
// gets `grace` to end, meanwhile reaping whatever else ends. Answers
// whether the command has ended (and was reaped).
bool ask_command(pid_t command, std::chrono::milliseconds grace) {
  pass_on(command, SIGTERM);
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (true) {
    pid_t reaped;
    while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
      if (reaped == command) return true;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{seconds.count(), (left - seconds) / std::chrono::nanoseconds(1)};
    ::sigtimedwait(&child_ended, nullptr, &wait);
  }
}

void ignore_signal(int) {}

// Ends this process by `signal`, as the command was ended.
[[noreturn]] void end_by(int signal) {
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

int run_watched(char** command, const std::function<Status()>& confine, const WatchOptions& options) {
  const pid_t parent = ::getppid();
  sigset_t watched, previous;
  sigemptyset(&watched);
  for (const int signal : {SIGCHLD, SIGTERM, SIGHUP, SIGINT}) sigaddset(&watched, signal);
  if (::sigprocmask(SIG_BLOCK, &watched, &previous) != 0) return refuse("block signals");
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return refuse("become a subreaper");
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return refuse("watch the parent");
  // A parent that ended before the watch began sent nothing.
  if (::getppid() != parent) return 126;

  const pid_t child = ::fork();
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
    if (auto confined = confine(); !confined) {
      std::fprintf(stderr, "orvane-confine: %s\n", confined.error().c_str());
      ::_exit(126);
    }
    ::execv(command[0], command);
    std::fprintf(stderr, "orvane-confine: %s: %s\n", command[0], std::strerror(errno));
    ::_exit(127);
  }
  for (const int signal : {SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(signal, SIG_IGN);
  // Caught (never run: they stay blocked for sigwaitinfo), as the first
  // process of a sandbox's process namespace must for them to arrive at all.
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ::signal(signal, ignore_signal);
  bool command_reaped = false;

  while (true) {
    siginfo_t info{};
    const int got = ::sigwaitinfo(&watched, &info);
    if (got < 0) continue;  // EINTR
    if (got == SIGTERM) {
      if (!command_reaped) ask_command(child, kAskGrace);
      end_descendants();
      end_by(SIGTERM);
    }
    // A hang-up of our terminal or an interrupt sent to us is the command's.
    if (got == SIGHUP || got == SIGINT) {
      if (!command_reaped) pass_on(child, got);
      continue;
    }
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (reaped != child) continue;  // an orphan handed to us, now reaped
      command_reaped = true;
      end_descendants();
      if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
      end_by(WTERMSIG(status));
    }
  }
}

}  // namespace orvane::confine
