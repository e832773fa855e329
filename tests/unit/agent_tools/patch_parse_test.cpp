/*
 * Checks the patch grammar alone: parse_patch gets a patch as text and gives back its sections in
 * order, or one error message that quotes the line or path at fault. No file is looked at, so
 * paths here need not exist. Blanks matter differently by section: hunk lines lose trailing ones,
 * while lines of an added file keep them.
 */
#include "agent/tools/patch_parse.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::agent {
namespace {

TEST(ParsePatch, GrammarErrors) {
  struct Case {
    const char* name;
    const char* patch;
    const char* error;
  };
  // A head counts only with a path behind it. "*** Move to:" followed by blanks is therefore no
  // move: it closes the update section and is then refused as an unknown head, quoted without its
  // trailing blanks.
  const Case cases[] = {
      {"empty", " \n\t", "patch is required"},
      {"stray line between sections",
       "*** Begin Patch\n*** Delete File: a\nhello\n*** End Patch",
       "apply_patch: expected '*** Update File:', '*** Add File:' or '*** Delete File:', got: hello"},
      {"head without path", "*** Add File:   \n+x",
       "apply_patch: expected '*** Update File:', '*** Add File:' or '*** Delete File:', got: *** Add File:"},
      {"bad hunk line", "*** Update File: a.txt\n@@\n x\n*y",
       "apply_patch: a hunk line must start with ' ', '+' or '-': *y"},
      {"update without hunks", "*** Update File: a.txt\n*** End Patch", "apply_patch: 'a.txt' has no hunks"},
      {"only markers", "*** Begin Patch\n\n*** End Patch\n",
       "apply_patch: the patch has no file sections (*** Update File: / *** Add File: / *** Delete File:)"},
      {"move head without path ends the section", "*** Update File: a\n@@\n+x\n*** Move to:  \n",
       "apply_patch: expected '*** Update File:', '*** Add File:' or '*** Delete File:', got: *** Move to:"},
  };
  for (const Case& c : cases) {
    auto ops = parse_patch(c.patch);
    ASSERT_FALSE(ops) << c.name;
    EXPECT_EQ(ops.error(), c.error) << c.name;
  }
}

TEST(ParsePatch, SectionsOfEveryKind) {
  // Both kinds of line ending are mixed on purpose, and a blank line stands before the begin
  // marker. The delete section behind the end marker must not be parsed, which the count of three
  // sections shows.
  const char* patch =
      "\n*** Begin Patch\r\n"
      "*** Update File:  src/a.ts  \r\n"
      "*** Move to: src/b.ts\n"
      "@@ function f() {\n"
      "   keep  \n"
      "-old\n"
      "+new   \n"
      "\n"
      "*** End of File\n"
      "@@\n"
      "+tail\n"
      "*** Add File: c.txt\n"
      "+one\n"
      "two\n"
      "  -three  \n"
      "\n"
      "*** Delete File: d.txt\n"
      "*** End Patch\n"
      "*** Delete File: ignored.txt\n";
  auto ops = parse_patch(patch);
  ASSERT_TRUE(ops) << ops.error();
  ASSERT_EQ(ops->size(), 3u);

  const PatchOp& update = (*ops)[0];
  EXPECT_EQ(update.kind, PatchOp::Kind::update);
  EXPECT_EQ(update.path, "src/a.ts");
  EXPECT_EQ(update.move_to, "src/b.ts");
  ASSERT_EQ(update.hunks.size(), 2u);
  EXPECT_EQ(update.hunks[0].anchor, "function f() {");
  // The first character is the mark and the rest is the text, so "   keep  " becomes a context
  // line with two leading blanks and no trailing ones. The blank line inside the hunk becomes an
  // empty context line.
  const std::vector<HunkLine> first = {{' ', "  keep"}, {'-', "old"}, {'+', "new"}, {' ', ""}};
  EXPECT_EQ(update.hunks[0].lines, first);
  EXPECT_TRUE(update.hunks[0].end_of_file);
  EXPECT_FALSE(update.hunks[1].anchor.has_value());
  EXPECT_FALSE(update.hunks[1].end_of_file);

  const PatchOp& add = (*ops)[1];
  EXPECT_EQ(add.kind, PatchOp::Kind::add);
  EXPECT_EQ(add.path, "c.txt");
  // Lines of an added file are taken as written, trailing blanks included.
  EXPECT_EQ(add.lines, (std::vector<std::string>{"one", "two", "  -three  ", ""}));

  EXPECT_EQ((*ops)[2].kind, PatchOp::Kind::remove);
  EXPECT_EQ((*ops)[2].path, "d.txt");
}

TEST(ParsePatch, MarkersAreOptionalAndImplicitHunksOpen) {
  auto ops = parse_patch("*** Update File: a\n x\n-y\n+z");
  ASSERT_TRUE(ops) << ops.error();
  ASSERT_EQ(ops->size(), 1u);
  ASSERT_EQ((*ops)[0].hunks.size(), 1u);
  // Context belongs to both sides: x is searched for together with y, and is written back together
  // with z.
  EXPECT_EQ((*ops)[0].hunks[0].old_lines(), (std::vector<std::string_view>{"x", "y"}));
  EXPECT_EQ((*ops)[0].hunks[0].new_lines(), (std::vector<std::string_view>{"x", "z"}));
}

// A move is enough to make an update section valid; without it, a section with no hunks is
// refused.
TEST(ParsePatch, MoveWithoutHunksIsASection) {
  auto ops = parse_patch("*** Update File: a\n*** Move to: b\n");
  ASSERT_TRUE(ops) << ops.error();
  EXPECT_TRUE((*ops)[0].hunks.empty());
  EXPECT_EQ((*ops)[0].move_to, "b");
}

TEST(ParsePatch, EndOfFileBeforeTheFirstHunkIsIgnored) {
  auto ops = parse_patch("*** Update File: a\n*** End of File\n@@\n+x\n");
  ASSERT_TRUE(ops) << ops.error();
  ASSERT_EQ((*ops)[0].hunks.size(), 1u);
  // The mark applies to a hunk already open. With none open it is dropped, not saved for the hunk
  // that follows.
  EXPECT_FALSE((*ops)[0].hunks[0].end_of_file);
}

}  // namespace
}  // namespace orvane::agent
