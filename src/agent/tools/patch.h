// The apply_patch tool: parse the whole patch, plan every file's new content
// against the disk, then carry out the steps in order. All of the patch
// applies or none of it: a step that fails puts every earlier step back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane::agent {

// Answers "Applied patch: {summaries joined by "; "}" or the first refusal.
Result<std::string> apply_patch(const std::filesystem::path& activity, std::string_view patch,
                                const std::filesystem::path& snapshot);

}  // namespace orvane::agent
