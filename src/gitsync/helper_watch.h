// What the program reads of a running repository helper (its own child)
// through /proc: the lock files it holds open, so that only those are removed
// once it is stopped, and whether it waits to open or read a named pipe, so
// that a step held on one is stopped without waiting for its bound.
#pragma once

#include <sys/types.h>

#include <vector>

#include "gitsync/inside.h"

namespace orvane::gitsync::helper_watch {

// The helper itself below `pid`, the process the program started: `pid`
// when it runs the helper, else (bwrap's sandbox, which starts it as its
// child) the innermost of its only children, at most four levels down.
pid_t innermost(pid_t pid);

// The regular files ending ".lock" that process `pid` holds open now (libgit2
// keeps each lock it holds open until it commits or drops it); none when its
// descriptors cannot be read (it ended).
std::vector<HeldFile> held_locks(pid_t pid);

// Whether process `pid` sleeps now opening a named pipe, or reading one it
// holds open (its own standard streams, unnamed pipes, do not count).
bool waits_on_pipe(pid_t pid);

}  // namespace orvane::gitsync::helper_watch
