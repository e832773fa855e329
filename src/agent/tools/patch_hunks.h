// Applying the hunks of one Update section to a file's lines: where each
// hunk's old lines stand (with growing tolerance for white space) and what
// the lines become. Pure functions over text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/patch_parse.h"
#include "util/result.h"

namespace orvane::agent {

// A file's text as lines for patching.
struct PatchLines {
  std::vector<std::string> lines;  // "\r" taken off each line's end
  bool ends_with_newline = false;
  std::string ending = "\n";  // "\r\n" when the text holds one anywhere
};

PatchLines patch_lines(std::string_view text);

// The lines joined with the file's ending, one more ending after them when
// the file had a final newline and the text is not empty.
std::string join_patch_lines(const PatchLines& lines);

// Where `old_lines` stand in `lines`: three levels (exact, trailing white
// space ignored, white space at both ends ignored), each searching from
// `cursor` to the end and then from the top. Nothing when no level fits.
std::optional<std::size_t> find_lines(const std::vector<std::string>& lines,
                                      const std::vector<std::string_view>& old_lines, std::size_t cursor);

struct HunkCounts {
  std::size_t added = 0;
  std::size_t removed = 0;
};

// Applies the hunks in order to `lines`. Error: "apply_patch: hunk {k} does
// not match the file (…):" followed by the hunk's first old lines.
Result<HunkCounts> apply_hunks(std::vector<std::string>& lines, const std::vector<Hunk>& hunks);

}  // namespace orvane::agent
