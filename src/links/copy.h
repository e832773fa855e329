// Copying a linked file into the activity folder for the app: converted by
// the target's extension (a sheet to CSV or JSON, delimited text to JSON,
// text to UTF-8, a document to its text), else byte for byte. Paths are
// confined, recorded for undo and written as the agent's tools do it
// (activity/), so the copy needs nothing of the agent's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

namespace orvane::links {

// The largest file copied, by its length.
inline constexpr std::uint64_t kCopyLimit = 52'428'800;

// The `copy_linked_file` tool: "Copied 「{name}」 → {target} ({summary})."
// (and the import note for a .json target), or the error text. `to` ending
// in "/" or "\", or naming a folder, keeps the linked name; a target under
// `.orvane/` is refused.
Result<std::string> copy_in(const std::filesystem::path& dir, std::string_view name, std::string_view to,
                            const std::optional<std::string>& sheet, const std::filesystem::path& snapshot);

// The stem and the extension with its dot, split at the last "." unless it
// is the first character: "a.b.csv" → ("a.b", ".csv"), ".env" → (".env", "").
std::pair<std::string, std::string> split_ext(std::string_view name);

}  // namespace orvane::links
