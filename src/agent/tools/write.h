// The write_file tool, and the folder creation shared by the changing tools.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "activity/paths.h"
#include "util/result.h"

namespace orvane::agent {

// Creates the missing folders of `folder` (inside the root, as resolve
// answers it) from the top down, below the root's descriptor and never
// through a link (permission bits 0777 before the process's mask), and
// answers those it created, top first, so that a caller can take them away
// again. Error: the system's description of the first failure (the folders
// made before it are removed).
Result<std::vector<std::filesystem::path>> make_folders(const activity::Root& root,
                                                        const std::filesystem::path& folder);

// Removes folders make_folders created, deepest first; one that is no longer
// empty stays. Never fails.
void remove_folders(const activity::Root& root, const std::vector<std::filesystem::path>& created);

// The number of lines of `text` ("\n"-separated, no line after a final "\n").
std::size_t line_count(std::string_view text);

// The write_file tool: `content` byte for byte into the file at `path`,
// missing folders created, the file recorded in the undo snapshot first.
// Answers "Wrote {shown} ({n} lines)"; errors "path is required",
// "{path}: is a folder", "{path}: too large to read for its undo copy ({n}
// bytes); nothing was written" (a file over edit_file's bound),
// "{path}: {system error}" and resolve's refusals.
Result<std::string> write_file(const std::filesystem::path& activity, std::string_view path,
                               std::string_view content, const std::filesystem::path& snapshot);

}  // namespace orvane::agent
