// The search_files tool: every line of the text files below a path tested
// against a regular expression (PCRE2, Unicode-aware), reported as
// "path:line: text", at most 200 lines, with the total when there were more.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane::agent {

inline constexpr std::size_t kMostSearchLines = 200;
inline constexpr std::size_t kSearchLineChars = 240;

// Whether a file named `name` passes `glob` (already trimmed, not empty):
// "*" passes all; "*.ext" compares the extension without regard to case;
// any other glob, its asterisks at both ends taken off, must occur in the
// name as written.
bool glob_passes(std::string_view glob, std::string_view name);

// The whole search's time; when it runs out (or `cancelled` answers true) the
// answer is what was found so far and one last line saying so.
inline constexpr std::chrono::seconds kSearchBudget{4};
inline constexpr std::string_view kSearchStopped =
    "(the search stopped early: it took too long; the matches above are those found so far)";
inline constexpr std::string_view kSearchStoppedNothing =
    "(the search stopped early: it took too long; no matches were found before it stopped)";

// The search_files tool. Errors: "bad pattern: {engine's text}", resolve's
// refusals, and "pattern too costly: …" when a line needs more matching
// work than the limits allow.
Result<std::string> search_files(const std::filesystem::path& activity, std::string_view pattern,
                                 std::string_view path, const std::optional<std::string>& glob,
                                 std::function<bool()> cancelled = {});

}  // namespace orvane::agent
