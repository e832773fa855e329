// Whether a project's npm packages must be installed before it runs or builds.
#pragma once

#include <filesystem>
#include <optional>

namespace orvane::devserver {

// The modification time of `path` (links followed) in whole milliseconds
// since the UNIX epoch; nothing when it cannot be read or lies before the
// epoch.
std::optional<unsigned __int128> mtime(const std::filesystem::path& path);

// True when node_modules/.package-lock.json of `dir` has no modification
// time, or package.json or package-lock.json is later than it (equal times
// are not later). Reads metadata only.
bool needs_install(const std::filesystem::path& dir);

}  // namespace orvane::devserver
