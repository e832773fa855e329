// The mark every student command carries, with all it starts, so that the
// program can tell what a command left behind from a daemon a program of
// its own left: one more system-call filter than the program itself runs
// under. A filter is inherited across fork and exec and can never be
// removed, so no command can shed it however it detaches. Where the
// command's sockets are mediated (confine/sockets.h) the same one filter
// also hands its connect(), bind() and addressed sends to the watch.
#pragma once

#include "util/fd.h"
#include "util/result.h"

namespace orvane::confine {

struct MarkOptions {
  // Hand connect(), bind() and the sends that carry an address to the
  // watch through a listener; else the filter allows every system call.
  bool mediate_sockets = false;
  // Turn on "no new privileges", which an unprivileged filter needs and
  // every confinement sets anyway. Without it (a command with no
  // confinement at all, whose sudo must keep working) the filter is
  // installed only where the process may without it (CAP_SYS_ADMIN).
  bool no_new_privileges = true;
};

// Whether this kernel can mediate sockets: a listener for the filter's
// notifications (Linux 5.0), letting a notified call go on (5.5) and taking
// a descriptor of another process (pidfd_getfd, 5.6). Never fails.
bool can_mediate_sockets();

// Installs the filter on the calling process (only one thread may run), with
// seccomp()'s SECCOMP_FILTER_FLAG_SPEC_ALLOW where the kernel knows it, so
// that the filter forces no Spectre mitigation on the command (Linux 4.17 to
// 5.15 would). Answers the listener of the notifications when mediating
// (else an empty descriptor). A kernel built without filters has nothing to
// install, and a process that may not install one without "no new
// privileges" is left unmarked: the command then runs unmarked, and the
// program ends what it left only through its watch and cgroup. Error:
// "mark the command: {strerror}".
Result<Fd> mark_as_command(const MarkOptions& options = {});

}  // namespace orvane::confine
