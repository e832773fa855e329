// An activity's package.json, read for its scripts by the development
// server, the preview's search and the deploy: reached below the activity
// folder (a link leading out reads as no file) and bounded, so a planted
// pipe, device or huge file answers at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace orvane::activity {

// Far beyond any project's package.json (the starter's is 2 KiB).
inline constexpr std::uint64_t kPackageJsonBytes = 1u << 20;

// The JSON object of `<activity>/<below>/package.json` (`below` relative,
// empty for the folder itself). nullopt when the file is missing, a link on
// the way leads outside the activity folder, or the text is not a JSON
// object. Errors: "{below/}package.json: {size} bytes, more than the
// 1048576 read here", "…: not a regular file (a pipe, device or socket)",
// "…: {system error}".
Result<std::optional<json>> read_package_json(const std::filesystem::path& activity,
                                              const std::filesystem::path& below = {});

// Whether the manifest's "scripts" object holds `name` as a string.
bool has_script(const json& manifest, std::string_view name);

}  // namespace orvane::activity
