// The guard every command that takes an activity folder from the page passes
// first: the folder must lie inside the workspace.
#pragma once

#include <filesystem>
#include <string>

#include "util/result.h"

namespace orvane::links {

// `folder` unchanged when it exists and lies inside the workspace (links
// resolved, compared by whole folder names); else the error
// "작업 폴더가 아니에요". Creates nothing.
Result<std::filesystem::path> activity_dir(const std::string& folder);

}  // namespace orvane::links
