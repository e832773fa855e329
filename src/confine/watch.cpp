#include "confine/watch.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "confine/cgroup.h"
#include "confine/tree.h"

namespace orvane::confine {
namespace {

int refuse(const char* step) {
  std::fprintf(stderr, "orvane-confine: %s: %s\n", step, std::strerror(errno));
  return 126;
}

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

int run_watched(char** command, const std::function<Status()>& confine) {
  const pid_t parent = ::getppid();
  sigset_t watched, previous;
  sigemptyset(&watched);
  sigaddset(&watched, SIGCHLD);
  sigaddset(&watched, SIGTERM);
  if (::sigprocmask(SIG_BLOCK, &watched, &previous) != 0) return refuse("block signals");
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return refuse("become a subreaper");
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) return refuse("watch the parent");
  // A parent that ended before the watch began sent nothing.
  if (::getppid() != parent) return 126;

  // Born in a cgroup of its own where the system lets us make one, so that
  // its end reaches everything it starts however that forks.
  std::optional<OwnCgroup> cgroup = OwnCgroup::make();
  pid_t child = -1;
  if (cgroup) {
    const auto started = cgroup->start_inside([] { return ::fork(); });
    child = started.pid;
    if (child > 0 && !started.inside) cgroup.reset();
  } else {
    child = ::fork();
  }
  if (child < 0) return refuse("fork");
  if (child == 0) {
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
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(signal, SIG_IGN);

  while (true) {
    siginfo_t info{};
    const int got = ::sigwaitinfo(&watched, &info);
    if (got < 0) continue;  // EINTR
    if (got == SIGTERM) {
      end_tree(cgroup ? &*cgroup : nullptr);
      if (cgroup) cgroup->remove();
      end_by(SIGTERM);
    }
    int status = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
      if (reaped != child) continue;  // an orphan handed to us, now reaped
      end_tree(cgroup ? &*cgroup : nullptr);
      if (cgroup) cgroup->remove();
      if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
      end_by(WTERMSIG(status));
    }
  }
}

}  // namespace orvane::confine
