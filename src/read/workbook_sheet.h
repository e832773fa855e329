// One sheet of a workbook read in this process: what orvane-read does for
// `open_sheet` (links/sheet.h), whose texts it answers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "links/sheet.h"
#include "util/result.h"

namespace orvane::links {

Result<Sheet> read_workbook_sheet(const std::filesystem::path& path, const std::optional<std::string>& request);

}  // namespace orvane::links
