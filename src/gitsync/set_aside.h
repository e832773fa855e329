// Files of `.git` that would stop every later step (a lock nobody holds, an
// object that cannot be read) are moved, never deleted, into a folder of the
// program's own below `.git`, where git never reads them (a name ending
// ".lock.old" in refs/ would still be a reference), kept a few at a time.
#pragma once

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

// Moves `name` of the open folder `from` (below the activity folder) to
// `.git/{into}/{milliseconds}-{label}` ('/' in `label` made '_'), never over
// another file, then removes that folder's oldest entries past
// kSetAsideKept. Answers the new name below the activity folder. Error:
// "{system error}".
Result<std::string> set_aside(const Folders& folders, int from, const std::string& name, std::string_view into,
                              std::string_view label);

}  // namespace orvane::gitsync
