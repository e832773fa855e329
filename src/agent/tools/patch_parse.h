// The patch format of apply_patch: "*** Begin Patch", then file sections
// ("*** Update File: ", "*** Add File: ", "*** Delete File: "), then
// "*** End Patch". Parsing looks at no file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvane::agent {

struct HunkLine {
  char kind = ' ';  // ' ' context, '+' added, '-' removed
  std::string text;
  bool operator==(const HunkLine&) const = default;
};

struct Hunk {
  std::optional<std::string> anchor;  // the text after "@@", trimmed
  std::vector<HunkLine> lines;
  bool end_of_file = false;  // "*** End of File" followed it
  bool operator==(const Hunk&) const = default;

  // Context and removed lines, in order.
  std::vector<std::string_view> old_lines() const;
  // Context and added lines, in order.
  std::vector<std::string_view> new_lines() const;
};

struct PatchOp {
  enum class Kind { update, add, remove };
  Kind kind = Kind::update;
  std::string path;                    // trimmed
  std::vector<Hunk> hunks;             // update
  std::optional<std::string> move_to;  // update: "*** Move to: " target, trimmed
  std::vector<std::string> lines;      // add: the new file's lines
  bool operator==(const PatchOp&) const = default;
};

// The sections of `patch` in order. The begin and end markers may be left
// out; white space at line ends is ignored outside added files. Errors:
// "patch is required" and texts that begin "apply_patch: ".
Result<std::vector<PatchOp>> parse_patch(std::string_view patch);

}  // namespace orvane::agent
