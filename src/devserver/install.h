// Whether a project's npm packages must be installed before it runs or builds.
#pragma once

#include <filesystem>
#include <optional>

#include "util/fd.h"
#include "util/result.h"

namespace orvane::devserver {

// The modification time of `relative` below the folder `dir` (a link
// followed only while it stays inside, as inside::status reaches it) in whole
// milliseconds since the UNIX epoch; nothing when it cannot be read, leads
// outside or lies before the epoch.
std::optional<unsigned __int128> mtime(const std::filesystem::path& dir, const std::filesystem::path& relative);

// True when node_modules/.package-lock.json of `dir` has no modification
// time, or package.json or package-lock.json is later than it (equal times
// are not later). Reads metadata only.
bool needs_install(const std::filesystem::path& dir);

// The right to install a folder's npm packages. Two npm installs writing one
// node_modules at once leave it broken, and both the development server and
// a deployment install: whoever holds this installs, the other waits and
// then asks needs_install again. An advisory lock on .orvane/install.lock of
// the folder (reached as runtime::own_folder does), so it also holds between
// two programs; released when the hold ends. Children never inherit it.
class InstallHold {
 public:
  explicit InstallHold(Fd lock) : lock_(std::move(lock)) {}

 private:
  Fd lock_;
};

// Waits until the folder's install hold is free and takes it. Errors:
// own_folder's, "lock {path}: {system error}".
Result<InstallHold> hold_install(const std::filesystem::path& dir);

// Takes the hold when it is free, else nothing at once. Errors as above.
Result<std::optional<InstallHold>> try_hold_install(const std::filesystem::path& dir);

}  // namespace orvane::devserver
