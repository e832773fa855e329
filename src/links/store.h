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

#include "runtime/own_folder.h"
#include "util/kinded.h"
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

// The list stored in `dir`; empty when the file is missing or breaks the
// reading rules (save keeps such a file aside). Errors, with their kind:
// runtime::read_own_store's (a file that cannot be read, or can never be the
// list: a folder, a pipe, a link, one longer than 16 MiB).
KindedResult<std::vector<Link>, runtime::StoreFault> load(const std::filesystem::path& dir);

// The list as a change starts from it, read once: `links` is load's, with a
// file that can never be the list taken as none; `keep_aside` says the file
// read breaks the reading rules or can never be the list, so the change's
// save_change keeps it aside.
struct ToChange {
  std::vector<Link> links;
  bool keep_aside = false;
};

// The list stored in `dir` as a change starts from it. Error: load's
// unreadable one, on which nothing may be written.
Result<ToChange> load_to_change(const std::filesystem::path& dir);

// Writes the change's whole list, creating `.orvane` and its parents. A file
// that broke the reading rules or could never be the list when the change
// read it is first kept aside as `.orvane/links.json.bad`, so one bad detail
// never loses every link. Errors: runtime::keep_aside's, the operating
// system's message ("Permission denied (os error 13)").
Status save_change(const std::filesystem::path& dir, const ToChange& change);

// load_to_change, then save_change of `links` in its place: one that cannot
// be read now is never replaced. Errors: load's unreadable one, save_change's.
Status save(const std::filesystem::path& dir, const std::vector<Link>& links);

// The link the model means by `request`: exact name, else the same name
// composed and lower-cased, else the only link whose stem matches that way.
std::optional<Link> find(const std::vector<Link>& links, std::string_view request);

}  // namespace orvane::links
