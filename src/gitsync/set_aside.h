// Files of `.git` that would stop every later step (a lock nobody holds, an
// object that cannot be read) are moved, never deleted, into a folder of the
// program's own below `.git`, where git never reads them (a name ending
// ".lock.old" in refs/ would still be a reference), kept a few at a time.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <optional>
#include <string>
#include <string_view>

#include "gitsync/inside.h"
#include "util/result.h"

namespace orvane::gitsync {

// The folders below `.git` the set-aside files go to.
inline constexpr std::string_view stale_locks_folder = "orvane-stale-locks";
inline constexpr std::string_view damaged_objects_folder = "orvane-damaged-objects";

// How many set-aside files each folder keeps: the oldest go past it.
inline constexpr std::size_t kSetAsideKept = 16;

// A file as it was judged: the move checks that it moved this one.
struct JudgedFile {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec written {};  // its last write (mtime), which a rename keeps
};

// Moves `name` of the open folder `from` (below the activity folder) to
// `.git/{into}/{milliseconds}-{label}` ('/' in `label` made '_'), never over
// another file, then removes that folder's oldest entries past
// kSetAsideKept. With `judged`, a file moved that is not the one judged
// (made at the name since) is put back at once. Answers the new name below
// the activity folder. Errors: "{system error}"; "another file took its
// place since it was looked at; it was left there" (put back); "another file
// took its place since it was looked at, and could not be put back: {system
// error}; it is at .git/{into}/{name}".
Result<std::string> set_aside(const Folders& folders, int from, const std::string& name, std::string_view into,
                              std::string_view label, const std::optional<JudgedFile>& judged = std::nullopt);

// Whether the program's own folders below `.git` (stale_locks_folder,
// damaged_objects_folder) are folders or absent. Error: ".git/{folder} is
// {a file | a link | a pipe | a socket | a device}, not a folder: the
// program sets aside there what would stop every step; move it away".
Status own_folders_usable(const Folders& folders);

}  // namespace orvane::gitsync
