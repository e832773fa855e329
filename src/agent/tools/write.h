// The write_file tool, and the folder creation shared by the changing tools.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvane::agent {

// Creates the missing folders of `folder` from the top down (permission
// bits 0777 before the process's mask) and answers those it created, top
// first, so that a caller can take them away again. Error: the system's
// description of the first failure (folders made before it stay).
Result<std::vector<std::filesystem::path>> make_folders(const std::filesystem::path& folder);

// The number of lines of `text` ("\n"-separated, no line after a final "\n").
std::size_t line_count(std::string_view text);

// The write_file tool: `content` byte for byte into the file at `path`,
// missing folders created, the file recorded in the undo snapshot first.
// Answers "Wrote {shown} ({n} lines)"; errors "path is required",
// "{path}: is a folder", "{path}: {system error}" and resolve's refusals.
Result<std::string> write_file(const std::filesystem::path& activity, std::string_view path,
                               std::string_view content, const std::filesystem::path& snapshot);

}  // namespace orvane::agent
