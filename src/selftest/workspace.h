// The self-test's scratch workspace: chosen from the arguments, and emptied
// at the start of a run only when it is clearly the self-test's own, so that
// a mistyped "--workspace ~" can never wipe a student's files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace orvane::selftest {

// The file every run writes into its workspace first: a folder holding it
// was made by an earlier run and may be emptied again.
inline constexpr const char* kWorkspaceMarker = ".orvane-selftest";

struct WorkspaceChoice {
  std::filesystem::path path;  // absolute (a relative argument is taken from the current folder)
  bool is_default = false;     // selftest-workspace in the data folder
};

// The argument after the first "--workspace"; when that is the last argument
// or absent, selftest-workspace in the data folder.
WorkspaceChoice choose_workspace(const std::vector<std::string>& arguments);

// Empties the workspace and makes it again with the marker in it. Allowed
// for the default workspace, a missing or empty folder, and a folder holding
// the marker; anything else is refused untouched with
// "self-test: {path} holds files the self-test did not make; give an empty or new folder".
// Failures to remove, make or mark are ignored (the checks report them).
Status reset_workspace(const WorkspaceChoice& workspace);

}  // namespace orvane::selftest
