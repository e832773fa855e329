// Writes the starter project into an activity folder and keeps the
// application's own starter files up to date. Nothing is kept in memory; the
// callers run these on the blocking pool, one call per folder at a time.
// Errors are the operating system's I/O errors, as "{step} {path}: {reason}".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/inside.h"
#include "util/result.h"

namespace orvane::template_ {

// The starter files the application owns and keeps equal to its table.
inline constexpr std::string_view owned_files[] = {"server/ai.ts", "orvane/capture.ts", "orvane/vite-plugin.ts"};

// The file whose presence marks a folder as a starter project.
inline constexpr std::string_view marker_file = "orvane/vite-plugin.ts";

// Whether an entry of a folder does not count as the student's work.
bool is_ignorable(std::string_view name);

// Writes all 50 files with the title filled in, replacing files of the same
// names. Files written before a failure stay. The path form makes the folder
// first.
Status write_starter(const std::filesystem::path& folder, std::string_view title);
Status write_starter(const inside::Folder& folder, std::string_view title);

// Writes the starter when the folder holds only ignorable entries; answers
// whether it wrote. A folder that cannot be listed is an error ("list
// {folder}: {reason}"). The folder is listed and written through the one
// descriptor held.
Result<bool> bootstrap(const std::filesystem::path& folder, std::string_view title);
Result<bool> bootstrap(const inside::Folder& folder, std::string_view title);

// In a starter project: rewrites owned files that differ, writes a missing
// src/components/Page.tsx and applies the text patches. Answers the changed
// relative paths in the order of the changes (empty outside a starter project).
Result<std::vector<std::string>> refresh_owned(const std::filesystem::path& folder);
Result<std::vector<std::string>> refresh_owned(const inside::Folder& folder);

}  // namespace orvane::template_
