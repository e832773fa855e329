// The guard every command that takes an activity folder from the page passes
// first: the folder must lie inside the workspace.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace orvane::activity {

// The refusal of a folder outside the workspace.
inline constexpr std::string_view kNotWorkspaceFolder = "작업 폴더가 아니에요";

// `folder` unchanged when it exists and lies inside the workspace (links
// resolved, compared by whole folder names); else the error
// kNotWorkspaceFolder. Creates nothing. Resolves links on the disk, so it
// never runs on the event loop's thread (util/main_thread.h: the program
// ends when it does).
Result<std::filesystem::path> activity_dir(const std::filesystem::path& folder);

}  // namespace orvane::activity
