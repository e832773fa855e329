// Locks of `.git` left behind by a process that ended without removing them
// (a crash, a power loss, an out-of-memory kill, of the repository helper or
// of any git): each would stop every later step with "the index is locked"
// for good. The program looks for them before it hands a step to the folder's
// helper (the helper, confined to the folder, cannot look at other
// processes), while no step of its own runs in the folder. The rule fails
// safe: a lock is set aside only when no process can hold it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "gitsync/inside.h"

namespace orvane::gitsync {

// A lock younger than this may belong to a step of another program running
// now (a step's bound is three minutes; this leaves a margin past it).
inline constexpr std::chrono::seconds kLockMayBeLive{200};

// What the look passes over, and how the tests try what this machine does
// not show.
struct LockLook {
  // The program's own processes that hold no lock now, and all below them:
  // the folder's idle repository helper (working in the folder, it holds
  // nothing between steps).
  std::vector<pid_t> own{};
  // Processes looked at as another user's are (their open files and
  // working folder unreadable), and calls before the scan and between the
  // judging of the locks and their move.
  std::vector<pid_t> unreadable{};
  std::function<void()> before_scan{};
  std::function<void()> before_move{};
};

// Sets aside (set_aside.h, `.git/orvane-stale-locks`) each lock file of
// `.git` (lock_files, at most kMostLocks a call) that no process can hold:
// last written before this process started or more than kLockMayBeLive ago,
// and of every process /proc shows
// - none has it open;
// - none that started before its last change (a lock is made by its
//   holder, so one started later cannot have taken it) works in the
//   activity folder, whatever its name: a `git commit` waiting in its editor
//   has closed its index lock but still means to use it;
// - none that started before its last change from one of the student's
//   processes (a process of our user among its ancestors, below the first
//   process) cannot be looked at: its open files or working folder
//   unreadable, another user's, as `sudo git commit` in a terminal is. The
//   system's own services, started by the first process, are passed over.
// A scan that cannot look at every process (/proc unreadable, no descriptor
// left) sets nothing aside. The file moved is the file judged: one made at
// its name since is put back. The activity log gets one line for the locks
// set aside, and one for each cause a lock stays (a process that cannot be
// looked at, a failed move, a failed scan) the first time the folder shows
// it, not again while it lasts. Answers the names set aside, below the
// folder.
std::vector<std::string> set_aside_stale_locks(const Folders& folders, const LockLook& look = {});

}  // namespace orvane::gitsync
