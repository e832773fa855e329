// The prepared runtime as the UI sees it, and the two ways of preparing it:
// runtimes and a working folder's venv (opening an activity, the terminal),
// or the runtimes alone (the UI's start-up call).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "runtime/manifest.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::runtime {

struct RuntimeInfo {
  Manifest manifest;
  std::string os = "linux";
  std::string shell = "zsh";
  std::filesystem::path root;
  std::filesystem::path workspace;  // the folder the runtime was prepared for
  std::filesystem::path data_dir;
  double unpack_seconds = 0;
};

// {"manifest", "os", "shell", "root", "workspace", "data_dir",
// "unpack_seconds"} in this order; paths in their display form.
ordered_json to_json(const RuntimeInfo& info);

// ensure_runtimes, then ensure_workspace for `folder`; errors unchanged.
Result<RuntimeInfo> prepare(const std::optional<std::filesystem::path>& resource_folder,
                            const std::filesystem::path& folder);

// The body of the command runtime_prepare: ensure_runtimes only, answered
// for the workspace (default_workspace). Creates no folder and no venv.
Result<RuntimeInfo> prepare_runtimes(const std::optional<std::filesystem::path>& resource_folder);

}  // namespace orvane::runtime
