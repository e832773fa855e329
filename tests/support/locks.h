// Whether a process holds a lock on a file. The processes of a sandbox are
// numbered apart from ours, so a test knows a process there by a lock it
// holds (`flock FILE COMMAND`) rather than by its id.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "support/poll.h"
#include "util/fd.h"

namespace orvane::test_support {

// True when nobody holds a lock on `file` now (a file never made counts);
// the lock taken to find out is let go at once.
inline bool lock_free(const std::filesystem::path& file) {
  Fd lock(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!lock) return errno == ENOENT;
  return ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
}

// Waits (bounded) until somebody holds a lock on `file`.
inline bool lock_taken(const std::filesystem::path& file) {
  return wait_until([&] { return std::filesystem::exists(file) && !lock_free(file); });
}

// Waits (bounded) until nobody holds a lock on `file`: its holder has ended.
inline bool lock_released(const std::filesystem::path& file) {
  return wait_until([&] { return lock_free(file); }, std::chrono::seconds(10));
}

}  // namespace orvane::test_support
