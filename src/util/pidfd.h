// Descriptors of processes (pidfds): a descriptor names one process for as
// long as it is held, never a later one given the same id, so a signal sent
// through it reaches the process it was opened for or nothing.
#pragma once

#include <sys/types.h>

#include "util/fd.h"

namespace orvane::pidfd {

// Set in our environment (to anything), it makes this process act as on a
// kernel without pidfds (before 5.3): how the tests try the fallbacks.
inline constexpr const char* kNoPidfdVariable = "ORVANE_NO_PIDFD";

// Whether this kernel has pidfds (and the tests have not turned them off).
bool available();

// A descriptor of `pid`; empty when it is gone (or the kernel has no pidfds).
// The id may have been reused before the open: a caller that found the id
// checks afterwards that the process is still the one it found.
Fd open(pid_t pid);

// Sends `signal` through `process`; false when it has been reaped (or the
// descriptor is empty). Signal 0 tells whether it is still unreaped, so
// that its id is still its own.
bool send(const Fd& process, int signal);

// Whether the process has ended (a zombie or reaped); false when it runs.
bool ended(const Fd& process);

}  // namespace orvane::pidfd
