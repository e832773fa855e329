// Copying a linked file into the activity folder for the app: converted by
// the target's extension (a sheet to CSV or JSON, delimited text to JSON,
// text to UTF-8, a document to its text), else byte for byte. The agent's
// path rules, undo snapshot and writer are handed in, so this module needs
// nothing of the agent's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "util/result.h"

namespace orvane::links {

// The largest file copied, by its length.
inline constexpr std::uint64_t kCopyLimit = 52'428'800;

struct CopyGlue {
  // The absolute path inside `dir` that a path text names, or the error text.
  std::function<Result<std::filesystem::path>(const std::filesystem::path& dir, std::string_view path_text)> resolve;
  // `file` relative to `dir` with forward slashes.
  std::function<std::string(const std::filesystem::path& dir, const std::filesystem::path& file)> shown;
  // Records `file`'s content before its first change of the request.
  std::function<void(const std::filesystem::path& snapshot, const std::filesystem::path& dir,
                     const std::filesystem::path& file)>
      snapshot_before;
  // "{name}: {error}".
  std::function<std::string(std::string_view name, const std::error_code& error)> io_error_text;
  // Creates or replaces `file` without following a link at its final name.
  // Error: the system's description.
  std::function<Status(const std::filesystem::path& file, std::string_view bytes)> write;
};

// The `copy_linked_file` tool: "Copied 「{name}」 → {target} ({summary})."
// (and the import note for a .json target), or the error text. `to` ending
// in "/" or "\", or naming a folder, keeps the linked name; a target under
// `.orvane/` is refused.
Result<std::string> copy_in(const std::filesystem::path& dir, std::string_view name, std::string_view to,
                            const std::optional<std::string>& sheet, const std::filesystem::path& snapshot,
                            const CopyGlue& glue);

// The stem and the extension with its dot, split at the last "." unless it
// is the first character: "a.b.csv" → ("a.b", ".csv"), ".env" → (".env", "").
std::pair<std::string, std::string> split_ext(std::string_view name);

}  // namespace orvane::links
