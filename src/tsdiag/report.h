// The report of a project's type errors, as the model reads it after an edit:
// one block per file with errors,
//   <diagnostics file="src/App.tsx">
//   ERROR [12:5] Type 'number' is not assignable to type 'string'. (TS2322)
//   ... and 5 more
//   </diagnostics>
// with at most 20 error lines per file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/inside.h"
#include "util/json.h"

namespace orvane::tsdiag {

inline constexpr std::size_t kLinesPerFile = 20;

// The error lines of one diagnostics response: for each element of its
// "body" array whose "category" is "error" (or missing, or not a text),
// "ERROR [{line}:{offset}] {text}{ (TS{code})}", line feeds of the text as
// blanks; warnings and suggestions are left out.
std::vector<std::string> error_lines(const json& response);

// The block of one file: its opening line, the first 20 lines, "... and {}
// more" for the rest, the closing line.
std::string file_block(std::string_view shown, const std::vector<std::string>& lines);

// The file as the report shows it: relative to `key` (the canonical folder),
// else to `folder` as given, else whole; with forward slashes.
std::string shown_path(const std::filesystem::path& file, const std::filesystem::path& key,
                       const std::filesystem::path& folder);

// The file's path below the folder (relative to `key`, else to `folder`),
// nothing when it lies in neither.
std::optional<std::filesystem::path> relative_in(const std::filesystem::path& file, const std::filesystem::path& key,
                                                 const std::filesystem::path& folder);

// The walk of project_files stops past this many entries, keeping what it
// found: a class project's sources are far fewer (the skipped folders, where
// the bulk lies, are never entered).
inline constexpr std::size_t kMostWalked = 200'000;

// The TypeScript sources of the project (.ts, .tsx, .mts, .cts regular
// files), without entering .git, dist, venv, build, .data, .venv, .orvane
// and node_modules; symbolic links are not followed. Walked by descriptor
// from the held folder (`folder`), named below `named_as`.
std::set<std::filesystem::path> project_files(const inside::Folder& folder, const std::filesystem::path& named_as);

}  // namespace orvane::tsdiag
