/*
 * Opens, signals and polls pidfds through raw system calls; a build without a call's number gets
 * an empty or false answer instead.
 */
#include "util/pidfd.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "util/env.h"

namespace orvane::pidfd {

namespace {

Fd open_now(pid_t pid) {
#ifdef SYS_pidfd_open
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return {};
#endif
}

}  // namespace

bool available() {
  // Probed once, on our own process, which surely exists; the variable below is read at each call.
  static const bool in_kernel = static_cast<bool>(open_now(::getpid()));
  return in_kernel && !env::text(kNoPidfdVariable);
}

Fd open(pid_t pid) {
  if (pid <= 0 || !available()) return {};
  return open_now(pid);
}

bool send(const Fd& process, int signal) {
  if (!process) return false;
#ifdef SYS_pidfd_send_signal
  return ::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0) == 0;
#else
  return false;
#endif
}

bool ended(const Fd& process) {
  pollfd ready{process.get(), POLLIN, 0};
  int answer;
  // A signal handled meanwhile says nothing of the process.
  do {
    answer = ::poll(&ready, 1, 0);
  } while (answer < 0 && errno == EINTR);
  // With no wait, poll answers 0 while the process runs, since a pidfd turns readable when it
  // ends.
  return answer != 0;
}

}  // namespace orvane::pidfd
