// Where the application keeps its own files (the data folder) and the
// students' projects (the workspace), and the guard that keeps commands inside
// the workspace. Plain functions: they read the environment on every call and
// cache nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::runtime {

// The data folder: $ORVANE_DATA_DIR as it stands when set and valid UTF-8;
// else $XDG_DATA_HOME/com.orvane.build when that is an absolute path; else
// ~/.local/share/com.orvane.build; without a home folder, com.orvane.build in
// the system's temporary folder. Never fails; creates nothing.
std::filesystem::path data_dir();

// The workspace: $ORVANE_WORKSPACE as it stands when set and valid UTF-8
// (an empty value gives the empty path); else ~/Orvane/workspace; without a
// home folder, Orvane/workspace in the system's temporary folder. Never fails;
// creates nothing.
std::filesystem::path default_workspace();

// True when `path` exists and, with every link resolved, is the workspace or
// lies below it (compared by whole folder names). Every failure (a missing
// path, a missing or empty workspace) answers false.
bool is_inside_workspace(const std::filesystem::path& path);

// The id rule of projects and activities: 1 to 64 characters, each an ASCII
// letter, an ASCII digit, "-" or "_".
bool valid_id(std::string_view id);

// A path as text for records and child environments: bytes that are not
// valid UTF-8 become U+FFFD.
std::string display(const std::filesystem::path& path);

}  // namespace orvane::runtime
