// How a Linux update package is installed: the package is the program file
// itself, written beside the target and renamed over it in one step.
#pragma once

#include <filesystem>
#include <string>

#include "shell/shell.h"
#include "util/result.h"

namespace orvane::shell {

// Writes `bytes` as `target` (mode 0755) through a temporary file in the same
// folder, so an unwritable folder fails before anything changes and a failed
// write leaves the old file. Errors: "update {version}: empty package", the
// file layer's "write {path}: …" / "rename {path}: …".
Status install_package(const std::filesystem::path& target, const UpdateRecord& update, const std::string& bytes);

}  // namespace orvane::shell
