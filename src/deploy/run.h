// Running one npm command line for a deployment, and the install and build
// tasks built on it. Blocking: the deployment calls these from the blocking
// pool.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace orvane::deploy {

using EnvironmentPairs = std::vector<std::pair<std::string, std::string>>;

// How many of the last output lines a failure shows.
inline constexpr std::size_t kKeptLines = 40;

// Runs `command_line` through agent::shell in `folder` with the runtimes of
// `runtime_root`: stdin the null device, NO_COLOR=1, FORCE_COLOR=0,
// npm_config_yes=true, npm_config_update_notifier=false, then `extra` in
// order (a later pair wins over any earlier setting or removal). Two reader
// threads drain stdout and stderr to their end, keeping the last 40 lines
// of both as they arrive. No time limit; the command's group is never
// killed. Errors: "couldn't run {command_line}: {cause}" when it cannot
// start; the system's text when waiting fails; "{command_line} failed:\n
// {kept lines}" for any exit but status 0, leaving out lines that begin
// (after leading blanks, in any case) with "npm warn".
Status run(const std::string& command_line, const std::filesystem::path& folder,
           const std::filesystem::path& runtime_root, const EnvironmentPairs& extra = {});

// "npm install --no-audit --no-fund" in the folder, holding the folder's
// install (devserver/install.h): it first waits for an install of the
// development server, and skips npm when the packages are up to date then.
// Errors: hold_install's, run's.
Status install_task(const std::filesystem::path& folder, const std::filesystem::path& runtime_root);

// Removes the folder's dist (failures ignored), runs "npm run build" with
// ORVANE_BASE set to `base_path`, and packs dist (pack.h). Answers the
// archive, or run's or pack's error text.
Result<std::string> build_task(const std::filesystem::path& folder, const std::filesystem::path& runtime_root,
                               const std::string& base_path);

}  // namespace orvane::deploy
