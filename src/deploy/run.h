// Running one npm command line for a deployment, and the install and build
// tasks built on it. Blocking: the deployment calls these from the blocking
// pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace orvane::deploy {

using EnvironmentPairs = std::vector<std::pair<std::string, std::string>>;

// How many of the last output lines a failure shows, and how many bytes of
// each (a longer line is cut, with a mark saying how much was left out).
inline constexpr std::size_t kKeptLines = 40;
inline constexpr std::size_t kKeptLineBytes = 2000;

// How long a command may run before it is stopped: builds and installs of
// a class app take minutes; this only ends one that would never end.
inline constexpr std::chrono::seconds kRunTimeLimit{30 * 60};

// How long the output is still read once the command's own process has
// ended: what it started in the background may hold the output open.
inline constexpr std::chrono::milliseconds kAfterExitGrace{2000};

// Runs `command_line` through agent::shell in `folder` with the runtimes of
// `runtime_root`: stdin the null device, NO_COLOR=1, FORCE_COLOR=0,
// npm_config_yes=true, npm_config_update_notifier=false, then `extra` in
// order (a later pair wins over any earlier setting or removal). Both
// outputs are read to their end as they arrive, keeping the last 40 lines
// of both (each cut to kKeptLineBytes). It waits for the command's own
// process; once that has ended, the output is read kAfterExitGrace longer
// at most and the command's process group is killed, with whatever it left
// running. After `time_limit` the group is killed and the run fails.
// Errors: "couldn't run {command_line}: {cause}" when it cannot start; the
// system's text when waiting fails; "{command_line} failed:\n{kept lines}"
// for any exit but status 0, and "{command_line} did not finish within
// {limit} and was stopped:\n{kept lines}" past the time limit ("30 min",
// "2 s"), both leaving out lines that begin (after leading blanks, in any
// case) with "npm warn".
Status run(const std::string& command_line, const std::filesystem::path& folder,
           const std::filesystem::path& runtime_root, const EnvironmentPairs& extra = {},
           std::chrono::seconds time_limit = kRunTimeLimit);

// "npm install --no-audit --no-fund" in the folder, holding the folder's
// install (devserver/install.h): it first waits for an install of the
// development server, and skips npm when the packages are up to date then.
// Errors: hold_install's, run's.
Status install_task(const std::filesystem::path& folder, const std::filesystem::path& runtime_root);

// Removes the folder's dist (failures ignored), runs "npm run build" with
// ORVANE_BASE set to `base_path` within `time_limit`, and packs dist
// (pack.h). Answers the archive, or run's or pack's error text.
Result<std::string> build_task(const std::filesystem::path& folder, const std::filesystem::path& runtime_root,
                               const std::string& base_path, std::chrono::seconds time_limit = kRunTimeLimit);

}  // namespace orvane::deploy
