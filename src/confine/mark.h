// The mark every student command carries, with all it starts, so that the
// program can tell what a command left behind from a daemon a program of
// its own left: one more system-call filter than the program itself runs
// under. A filter is inherited across fork and exec and can never be
// removed, so no command can shed it however it detaches.
#pragma once

#include "util/result.h"

namespace orvane::confine {

// Installs a filter that allows every system call (it changes nothing the
// command may do) on the calling process, turning on "no new privileges",
// which a filter needs and the command's confinement sets anyway. A kernel
// built without filters has nothing to install: the command then runs
// unmarked, and the program ends what it left only through its watch and
// cgroup. Error: "mark the command: {strerror}".
Status mark_as_command();

}  // namespace orvane::confine
