// git's path patterns, as its `gitdir:` conditions and ignore files match
// them against a path: "?" and "*" never match "/", "[...]" is a class of
// one character (not "/"; "!" or "^" first negates, "a-z" ranges,
// "[:alpha:]" and its kin), "\" takes the next character as it is, and "**"
// standing between slashes (or at either end) matches across them: a
// leading "**/" any folders or none, "/**/" one slash or more folders, a
// trailing "/**" everything below.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvane::wildmatch {

// The longest pattern and the longest path matched: past them nothing
// matches (the work is their product).
inline constexpr std::size_t kLongestPattern = 1024;
inline constexpr std::size_t kLongestPath = 4096;

// Whether `pattern` matches all of `path`; `fold_case` compares ASCII
// letters without their case. A pattern git would refuse (an unclosed "[",
// a lone "\" at its end) matches nothing. Never fails.
bool matches(std::string_view pattern, std::string_view path, bool fold_case = false);

}  // namespace orvane::wildmatch
