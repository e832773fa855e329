// The folder walk shared by the listing and searching tools, and list_files.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "activity/paths.h"
#include "util/result.h"

namespace orvane::agent {

inline constexpr int kWalkDepth = 12;          // folder levels below the start
inline constexpr std::size_t kMostListed = 500;

// Folders the walk neither reports nor enters below its start.
bool is_skipped_folder(std::string_view name);

// Whether `name` has the form apply_patch gives a deleted file while the
// patch runs (".{name}.{pid}-{n}.removed"). The walk passes such entries over.
bool is_patch_leftover(std::string_view name);

// The name a deleted `name` waits under while a patch of process `pid` runs.
std::string patch_leftover_name(std::string_view name, long pid, unsigned attempt);

// Removes the leftovers below `activity` (walked as `walk_in` does) of patches
// whose process is gone, as a `kill -9` leaves them. Never fails.
void remove_patch_leftovers(const std::filesystem::path& activity);
// remove_patch_leftovers of the activity folder already open as `root`.
void remove_patch_leftovers(const activity::Root& root);

struct WalkEntry {
  std::filesystem::path path;
  int depth = 0;                      // 0 for the starting folder
  std::filesystem::file_type type{};  // the entry's own type (a link is a link)
  int folder = -1;                    // the open folder holding the entry (-1 for the start), during the visit
  std::string name;                   // the entry's name in `folder`
};

// Visits `start` (inside the root, as resolve answers it; opened below the
// root, followed even when it is a link inside), then its entries in
// ascending byte order of their names, each folder followed at once by its
// own content, down to depth 12 (folders there are reported, not entered).
// Every folder below the start is reached by descriptor, never by name (an
// entry is opened with openat(entry.folder, entry.name, … O_NOFOLLOW)), and
// no link is followed; unreadable entries and patch leftovers are passed
// over. The visitor answers false to stop the walk.
void walk_in(const activity::Root& root, const std::filesystem::path& start,
             const std::function<bool(const WalkEntry&)>& visit);

// The names in the open folder `folder` ("." and ".." left out); empty when
// it cannot be listed.
std::vector<std::string> names_in(int folder);

// The file type of `info`.
std::filesystem::file_type type_of(const struct stat& info);

// The list_files tool: the tree below `path`, one line per entry relative to
// the activity folder, "/" after folders, at most 500 lines and a count of
// the rest.
Result<std::string> list_files(const std::filesystem::path& activity, std::string_view path);

}  // namespace orvane::agent
