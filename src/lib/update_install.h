// The program's side of installing updates: the install step start-up hands
// to the platform, and the settling, at start, of an install that a crash or
// a killed process interrupted.
#pragma once

#include <filesystem>

#include "shell/platform.h"

namespace orvane::lib {

// update::install_package with the package's default bounds.
shell::Installer program_installer();

// Settles what an interrupted install left beside `program_file`'s folder
// (update::settle_interrupted) and writes what it did to the activity log:
// "update install interrupted: the old version was put back", "… the new
// version was already whole", "… its unpacked files were removed", or "…:
// {error}". Writes nothing when nothing was left. Never fails.
void settle_interrupted_update(const std::filesystem::path& program_file);

}  // namespace orvane::lib
