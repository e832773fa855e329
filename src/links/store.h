// The record of files linked to an activity: `.orvane/links.json` in the
// activity folder. Nothing is kept in memory: every operation reads the file
// anew and every change writes it whole (beside it, then renamed over it, so
// a symbolic link standing at links.json is replaced, never written through).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvane::links {

struct Link {
  std::string name;          // unique within the activity, Hangul composed
  std::string path;          // absolute, as given when linking (U+FFFD for bad bytes)
  std::uint64_t added_at = 0;  // ms since the UNIX epoch; 0 when stored without it
};

// `.orvane/links.json` under `dir`.
std::filesystem::path store_path(const std::filesystem::path& dir);

// Reads the text of a store file. Nothing when it breaks the reading rules:
// not JSON, a repeated key, "files" missing or not an array, an entry without
// string "name" and "path", an "addedAt" that is not a non-negative 64-bit
// integer, anything after the root value. Also accepts the list as the only
// element of a root array, and an entry as [name, path] or [name, path,
// addedAt]. Unknown keys are ignored.
std::optional<std::vector<Link>> parse_store(std::string_view text);

// The file's text: pretty-printed with two blanks per level, keys in byte
// order, no final line feed; only '"', '\' and U+0000–U+001F escaped.
std::string format_store(const std::vector<Link>& links);

// The list stored in `dir`; empty when the file is missing, unreadable or
// breaks the reading rules. Never fails, reports nothing.
std::vector<Link> load(const std::filesystem::path& dir);

// Writes the whole list, creating `.orvane` and its parents. A file that
// exists but breaks the reading rules is first kept as
// `.orvane/links.json.bad`, so one bad detail never loses every link. Error:
// the operating system's message ("Permission denied (os error 13)").
Status save(const std::filesystem::path& dir, const std::vector<Link>& links);

// The link the model means by `request`: exact name, else the same name
// composed and lower-cased, else the only link whose stem matches that way.
std::optional<Link> find(const std::vector<Link>& links, std::string_view request);

}  // namespace orvane::links
