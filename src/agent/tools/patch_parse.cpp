/*
 * Reads a patch in one forward pass and turns each file section into a PatchOp. run() picks the
 * section by its marker and hands the rest to add_section or update_section, while a delete is
 * complete in its one line. All three share `next_`: a section method leaves it on the first line
 * that is not its own, which run() then reads as the next marker. The parser's lines are views
 * into the patch text, but the ops own their strings.
 */
#include "agent/tools/patch_parse.h"

#include <fmt/core.h>

#include "agent/tools/read.h"
#include "util/text.h"

namespace orvane::agent {
namespace {

// The file markers end in a space and are compared with lines whose end is trimmed, so a marker
// without a path does not match and is refused as an unexpected line.
constexpr std::string_view kAdd = "*** Add File: ";
constexpr std::string_view kDelete = "*** Delete File: ";
constexpr std::string_view kUpdate = "*** Update File: ";
constexpr std::string_view kMove = "*** Move to: ";
constexpr std::string_view kEndOfFile = "*** End of File";
constexpr std::string_view kEndPatch = "*** End Patch";
constexpr std::string_view kBeginPatch = "*** Begin Patch";

class Parser {
 public:
  explicit Parser(std::vector<std::string_view> lines) : lines_(std::move(lines)) {}

  Result<std::vector<PatchOp>> run() {
    while (next_ < lines_.size() && (text::is_blank(lines_[next_]) || text::trim(lines_[next_]) == kBeginPatch)) {
      ++next_;
    }
    std::vector<PatchOp> ops;
    while (next_ < lines_.size()) {
      const std::string_view t = text::trim_end(lines_[next_]);
      ++next_;
      if (t == kEndPatch) break;
      if (t.starts_with(kAdd)) {
        ops.push_back(add_section(t.substr(kAdd.size())));
      } else if (t.starts_with(kDelete)) {
        PatchOp op;
        op.kind = PatchOp::Kind::remove;
        op.path = text::trim(t.substr(kDelete.size()));
        ops.push_back(std::move(op));
      } else if (t.starts_with(kUpdate)) {
        ops.push_back(TRY(update_section(t.substr(kUpdate.size()))));
      } else if (!t.empty()) {
        return fail(fmt::format(
            "apply_patch: expected '*** Update File:', '*** Add File:' or '*** Delete File:', got: {}", t));
      }
    }
    if (ops.empty()) {
      return fail(
          "apply_patch: the patch has no file sections (*** Update File: / *** Add File: / *** Delete File:)");
    }
    return ops;
  }

 private:
  // Lines are taken untrimmed, so "+  x " adds "  x " with its spaces. Only a raw "*** " at the
  // start ends the section, so "+*** x" is still content.
  PatchOp add_section(std::string_view rest) {
    PatchOp op;
    op.kind = PatchOp::Kind::add;
    op.path = text::trim(rest);
    while (next_ < lines_.size() && !lines_[next_].starts_with("*** ")) {
      const std::string_view line = lines_[next_++];
      op.lines.emplace_back(line.starts_with('+') ? line.substr(1) : line);
    }
    return op;
  }

  Result<PatchOp> update_section(std::string_view rest) {
    PatchOp op;
    op.path = text::trim(rest);
    while (next_ < lines_.size()) {
      const std::string_view t = text::trim_end(lines_[next_]);
      // Move and end-of-file markers belong to this section. Any other marker breaks before
      // `next_` moves on, leaving the line for run().
      if (t.starts_with("*** ") && !t.starts_with(kMove) && t != kEndOfFile) break;
      ++next_;
      if (t.starts_with(kMove)) {
        op.move_to = std::string(text::trim(t.substr(kMove.size())));
      } else if (t == kEndOfFile) {
        if (!op.hunks.empty()) op.hunks.back().end_of_file = true;
      } else if (t.starts_with("@@")) {
        Hunk hunk;
        // A bare "@@" still starts a new hunk, just without an anchor.
        if (const std::string_view anchor = text::trim(t.substr(2)); !anchor.empty()) hunk.anchor = std::string(anchor);
        op.hunks.push_back(std::move(hunk));
      } else {
        // Lines before any "@@" open a hunk without an anchor, so a section with a single hunk can
        // omit the header.
        if (op.hunks.empty()) op.hunks.emplace_back();
        // The trim also turns a lone " " into nothing, so both spellings of a blank context line
        // end up here.
        if (t.empty()) {
          op.hunks.back().lines.push_back({' ', ""});
        } else if (t[0] == ' ' || t[0] == '+' || t[0] == '-') {
          op.hunks.back().lines.push_back({t[0], std::string(t.substr(1))});
        } else {
          return fail(fmt::format("apply_patch: a hunk line must start with ' ', '+' or '-': {}", t));
        }
      }
    }
    // A move without hunks is a plain rename and passes.
    if (op.hunks.empty() && !op.move_to) return fail(fmt::format("apply_patch: '{}' has no hunks", rest));
    return op;
  }

  std::vector<std::string_view> lines_;
  std::size_t next_ = 0;
};

}  // namespace

// The views point into this hunk's strings and last only while its lines are unchanged. For " a",
// "-b", "+c" this gives a, b and new_lines gives a, c.
std::vector<std::string_view> Hunk::old_lines() const {
  std::vector<std::string_view> out;
  for (const HunkLine& line : lines) {
    if (line.kind != '+') out.push_back(line.text);
  }
  return out;
}

std::vector<std::string_view> Hunk::new_lines() const {
  std::vector<std::string_view> out;
  for (const HunkLine& line : lines) {
    if (line.kind != '-') out.push_back(line.text);
  }
  return out;
}

Result<std::vector<PatchOp>> parse_patch(std::string_view patch) {
  if (text::trim(patch).empty()) return fail("patch is required");
  return Parser(lines_of(patch)).run();
}

}  // namespace orvane::agent
