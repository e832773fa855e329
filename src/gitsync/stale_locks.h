// Locks of `.git` left behind by a process that ended without removing them
// (a crash, a power loss, an out-of-memory kill, of the repository helper or
// of any git): each would stop every later step with "the index is locked"
// for good. The program looks for them before it hands a step to the folder's
// helper (the helper, confined to the folder, cannot look at other
// processes), while no step of its own runs in the folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "gitsync/inside.h"

namespace orvane::gitsync {

// A lock younger than this may belong to a step of another program running
// now (a step's bound is three minutes; this leaves a margin past it).
inline constexpr std::chrono::seconds kLockMayBeLive{200};

// Sets aside (set_aside.h, `.git/orvane-stale-locks`) each lock file of
// `.git` (lock_files) that no running process can hold: last written before
// this process started or more than kLockMayBeLive ago, not open in any
// process, and with no git process (a name starting "git") whose working
// folder is in the activity folder: a student's `git commit` waiting in its
// editor has closed its index lock but still means to use it. Each lock set
// aside gets a line in the activity log. Answers the locks' names below the
// folder. What cannot be looked at (another user's process) is passed over.
std::vector<std::string> set_aside_stale_locks(const Folders& folders);

}  // namespace orvane::gitsync
