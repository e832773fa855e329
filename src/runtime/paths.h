// Where the application keeps its own files (the data folder).
#pragma once

#include <filesystem>

namespace orvane::runtime {

// The data folder: $ORVANE_DATA_DIR as it stands when set and valid UTF-8;
// else $XDG_DATA_HOME/com.orvane.build when that is an absolute path; else
// ~/.local/share/com.orvane.build; without a home folder, com.orvane.build in
// the system's temporary folder. Never fails; creates nothing.
std::filesystem::path data_dir();

}  // namespace orvane::runtime
