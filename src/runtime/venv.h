// The Python venv each working folder gets (folder/.venv), made by the
// shipped Python and remade when its base interpreter went away.
// Blocking process work: callers run it on the blocking pool.
#pragma once

#include <chrono>
#include <filesystem>

#include "util/result.h"

namespace orvane::runtime {

// How long making a venv may take before its process group is killed.
inline constexpr std::chrono::milliseconds kVenvTimeLimit{120'000};

// True when folder/.venv/bin/python exists, the first "home" line of
// pyvenv.cfg names an existing folder, and no unfinished attempt of ours is
// recorded in the venv.
bool venv_is_healthy(const std::filesystem::path& folder);

// Creates `folder` (with parents) and gives it a healthy venv: a healthy one
// is left alone; otherwise dangling links in .venv/bin are removed and
// `{root}/python/bin/python3 -m venv .venv` runs in `folder` with our own
// environment less the interpreter variables, for at most `time_limit`.
// Errors: "create workspace: …", "start python for venv: …",
// "create venv failed: {standard error, trimmed}" (or the exit status when it
// wrote nothing), "create venv failed: timed out after {n} s".
Status ensure_workspace(const std::filesystem::path& root, const std::filesystem::path& folder,
                        std::chrono::milliseconds time_limit = kVenvTimeLimit);

}  // namespace orvane::runtime
