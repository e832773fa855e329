// The edit_file tool: replaces a quoted piece of an existing file. The
// replacement is spliced into the file's own bytes, so bytes outside the
// replaced ranges (invalid UTF-8 included) stay exactly as they were.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "agent/tools/edit_match.h"
#include "util/result.h"

namespace orvane::agent {

// The edit_file tool. Answers "Edited {shown} ({n} replacement[s])\n{preview}"
// or a refusal led by the path as written.
Result<std::string> edit_file(const std::filesystem::path& activity, std::string_view path,
                              std::string_view old_string, std::string_view new_string, bool replace_all,
                              const std::filesystem::path& snapshot);

}  // namespace orvane::agent
