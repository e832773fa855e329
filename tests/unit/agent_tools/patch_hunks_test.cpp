/*
 * Checks how hunks are fitted to text, on strings alone and without touching a file. parse_patch
 * turns a section into hunks, patch_lines splits the text, apply_hunks changes the split lines in
 * place, and join_patch_lines puts the text together again. The split keeps the kind of line
 * ending and the final newline apart from the lines, so a hunk written with plain \n also fits
 * CRLF text.
 */
#include "agent/tools/patch_hunks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::agent {
namespace {

// The file's text after the hunks of a one-section patch, or the error.
std::string patched(const std::string& text, const std::string& section) {
  // The added head makes the section a patch of one file, so the first operation below holds all
  // of its hunks.
  auto ops = parse_patch("*** Update File: f\n" + section);
  if (!ops) return "parse: " + ops.error();
  PatchLines lines = patch_lines(text);
  auto counts = apply_hunks(lines.lines, (*ops)[0].hunks);
  if (!counts) return counts.error();
  return join_patch_lines(lines);
}

TEST(PatchLines, SplitAndJoinKeepEndings) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
    bool ends_with_newline;
    std::string joined;
  };
  // One \r\n turns the whole joined text into CRLF: "a\nb\r\nc\n" comes back with three of them.
  // Split and join do not give back a lone newline: it becomes one empty line, which joins to an
  // empty text.
  const std::vector<Case> cases = {
      {"lf", "a\nb\n", {"a", "b"}, true, "a\nb\n"},
      {"no final newline", "a\nb", {"a", "b"}, false, "a\nb"},
      {"crlf", "a\r\nb\r\n", {"a", "b"}, true, "a\r\nb\r\n"},
      {"mixed becomes crlf", "a\nb\r\nc\n", {"a", "b", "c"}, true, "a\r\nb\r\nc\r\n"},
      {"empty", "", {}, true, ""},
      {"only a newline", "\n", {""}, true, ""},
  };
  for (const Case& c : cases) {
    const PatchLines lines = patch_lines(c.text);
    EXPECT_EQ(lines.lines, c.lines) << c.name;
    EXPECT_EQ(lines.ends_with_newline, c.ends_with_newline) << c.name;
    EXPECT_EQ(join_patch_lines(lines), c.joined) << c.name;
  }
}

TEST(ApplyHunks, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::string section;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"simple replace", "a\nb\nc\n", "@@\n a\n-b\n+B\n c\n", "a\nB\nc\n"},
      // Matched lines are replaced by the hunk's own lines, context included.
      {"trailing blanks forgiven at level 2", "a  \nb\n", "@@\n a\n-b\n+B\n", "a\nB\n"},
      {"indentation forgiven at level 3", "    a\nb\n", "@@\n a\n-b\n+B\n", "a\nB\n"},
      {"one changed character refused", "a\nb\nc\n", "@@\n a\n-x\n",
       "apply_patch: hunk 1 does not match the file (copy the context lines exactly from read_file):\n  a\n  x"},
      {"first four old lines in the refusal", "z\n", "@@\n 1\n 2\n 3\n 4\n 5\n",
       "apply_patch: hunk 1 does not match the file (copy the context lines exactly from read_file):\n"
       "  1\n  2\n  3\n  4"},
      {"only added lines with end of file append", "a\nb\n", "@@\n+x\n*** End of File\n", "a\nb\nx\n"},
      {"only added lines without the mark go to the top", "a\nb\n", "@@\n+x\n", "x\na\nb\n"},
      {"anchor with only added lines inserts before it", "a\nb\nc\n", "@@ b\n+x\n", "a\nx\nb\nc\n"},
      {"anchor not found leaves the cursor", "a\nb\n", "@@ nowhere\n+x\n", "x\na\nb\n"},
      {"cursor moves on between hunks", "x\na\nx\na\n", "@@\n-x\n+1\n@@\n-x\n+2\n", "1\na\n2\na\n"},
      {"search wraps to the top", "a\nb\n", "@@ b\n b\n@@\n-a\n+A\n", "A\nb\n"},
      {"blank line before the first hunk matches an empty line", "a\n\nb\n", "\n@@\n-b\n+B\n", "a\n\nB\n"},
      {"blank line before the first hunk without empty line fails", "a\nb\n", "\n@@\n-b\n+B\n",
       "apply_patch: hunk 1 does not match the file (copy the context lines exactly from read_file):\n  "},
      {"removing every line leaves nothing", "a\nb\n", "@@\n-a\n-b\n", ""},
      {"no final newline stays so", "a\nb", "@@\n-b\n+c\n", "a\nc"},
      {"crlf stays crlf", "a\r\nb\r\n", "@@\n-a\n+x\n", "x\r\nb\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(patched(c.text, c.section), c.expected) << c.name;
}

// Context counts for neither side: " a" is matched and kept, b and c make two removed, d makes one
// added.
TEST(ApplyHunks, CountsAddedAndRemovedLines) {
  auto ops = parse_patch("*** Update File: f\n@@\n a\n-b\n-c\n+d\n");
  ASSERT_TRUE(ops);
  std::vector<std::string> lines = {"a", "b", "c"};
  auto counts = apply_hunks(lines, (*ops)[0].hunks);
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->added, 1u);
  EXPECT_EQ(counts->removed, 2u);
}

TEST(FindLines, ExactLevelBeatsAnEarlierLooseFit) {
  const std::vector<std::string> lines = {"  a", "a"};
  EXPECT_EQ(find_lines(lines, {"a"}, 0), 1u);  // level 1 at line 1 before level 3 at line 0
  EXPECT_EQ(find_lines(lines, {"b"}, 0), std::nullopt);
  // Three lines cannot fit in a text of two, which must end as "not found" and not as a read past
  // the end.
  EXPECT_EQ(find_lines(lines, {"a", "a", "a"}, 0), std::nullopt);
}

}  // namespace
}  // namespace orvane::agent
