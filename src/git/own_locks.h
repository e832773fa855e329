// The helper's own ending when its program has gone or its bound has passed:
// the lock files it holds open are removed first, as the program removes
// those of a helper it stops, so that the repository is left as a stopped
// step leaves it.
#pragma once

namespace orvane::git_helper {

// Handles the parent-death signal (SIGHUP) and the bound's (SIGALRM): each
// removes the regular files ending ".lock" below a `.git` folder that this
// process holds open and still stand at the name it opened (the same device
// and inode: a lock another git made since is left), then ends the process
// at once with status 128 + the signal, whatever its main thread waits on
// (the open of a pipe included). Only system calls run in the handler.
// Called before the helper confines itself: it opens /proc/self/fd then.
void end_leaving_no_lock();

}  // namespace orvane::git_helper
