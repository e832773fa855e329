/*
 * Checks how an edit finds its place in a file and previews the change. find_matches compares
 * exactly first and turns to more forgiving comparisons when that finds nothing, and its matches
 * are half-open byte ranges into the text it searched. For bytes that are not valid UTF-8 the
 * search runs on decoded text, DecodedBytes carries the ranges back to the raw bytes, and splice
 * replaces them there. Most tests are tables of cases whose name is printed when a row fails.
 */
#include "agent/tools/edit_match.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/utf8.h"

namespace orvane::agent {
namespace {

// Cuts each match out of the searched text, with end exclusive, so the cases compare the bytes a
// match covers and not bare offsets.
std::vector<std::string> matched_texts(std::string_view text, const std::vector<Match>& matches) {
  std::vector<std::string> out;
  for (const Match& match : matches) out.emplace_back(text.substr(match.start, match.end - match.start));
  return out;
}

TEST(FindMatches, Levels) {
  struct Case {
    const char* name;
    std::string text;
    std::string needle;
    std::vector<std::string> expected;  // the file's own bytes of each match
  };
  // The expected strings show how far a match reaches. A line match takes in the file's trailing
  // blanks but not the line break after its last line, unless the needle ends with a newline too.
  // Indentation has to agree exactly, since a tab and two blanks are different code in some files.
  // "aa" in "aaaa" gives two matches, not three, because the search goes on after the end of a
  // match.
  const std::vector<Case> cases = {
      {"exact, several", "a b a b a", "a b", {"a b", "a b"}},
      {"exact, not overlapping", "aaaa", "aa", {"aa", "aa"}},
      {"empty needle", "abc", "", {}},
      {"right single quote for apostrophe", "it\u2019s here", "it's", {"it\u2019s"}},
      {"curly double quotes", "say \u201chi\u201d", "say \"hi\"", {"say \u201chi\u201d"}},
      {"needle typographic, file plain", "a - b", "a \u2013 b", {"a - b"}},
      {"minus sign and no-break space", "x\u00a0\u2212\u00a01", "x - 1", {"x\u00a0\u2212\u00a01"}},
      {"U+2000 is not mapped", "a\u2000b", "a b", {}},
      {"trailing blanks in the needle", "one\ntwo\nthree\n", "one  \ntwo\t", {"one\ntwo"}},
      {"trailing blanks in the file", "one   \ntwo \nthree", "one\ntwo", {"one   \ntwo "}},
      {"needle ending with newline covers the line end", "a \nb\n", "a\n", {"a \n"}},
      {"needle with newline misses a last line without one", "x\na", "a\n", {}},
      {"indentation is never forgiven", "  if (x) {\n", "\tif (x) {\n", {}},
      {"crlf file, line level keeps crlf outside", "a  \r\nb\r\n", "a\nb", {"a  \r\nb"}},
      {"needle longer than the file", "a\n", "a\nb\nc", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matched_texts(c.text, find_matches(c.text, c.needle)), c.expected) << c.name;
  }
}

TEST(FindMatches, NormalisedMatchCoversTheFilesOwnBytes) {
  const std::string text = "don\u2019t";
  const auto matches = find_matches(text, "don't");
  ASSERT_EQ(matches.size(), 1u);
  // The range is measured in the file's bytes, not the needle's: 3 for "don", 3 for the quote and
  // 1 for "t" make 7, while the needle has 5.
  EXPECT_EQ(matches[0], (Match{0, text.size()}));
  EXPECT_EQ(text.size(), 7u);  // the quote takes three bytes
}

TEST(FindMatches, ExactLevelWinsOverLaterLevels) {
  // The exact level finds one place; the normalised one would find two.
  const std::string text = "it's and it\u2019s";
  const auto matches = find_matches(text, "it's");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0], (Match{0, 4}));
}

TEST(StripLineNumbers, Cases) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> expected;
  };
  // Prefixes come off when every line that is not blank has one; otherwise the answer is nullopt
  // and the text is taken as it stands. One blank after the bar belongs to the prefix, so "4|
  // return a;" keeps two of its three blanks as indentation.
  const Case cases[] = {
      {"read_file prefixes", "    3| const a = 1;\n    4|   return a;\n", "const a = 1;\n  return a;\n"},
      {"prefix without blank", "12|x", "x"},
      {"only one line carries a prefix", "    3| a\nb", std::nullopt},
      {"no prefix at all", "plain", std::nullopt},
      {"blank last piece stays", "  1| a\n   ", "a\n   "},
      {"empty text", "", std::nullopt},
      {"crlf stays with its piece", "  1| a\r\n  2| b", "a\r\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_line_numbers(c.text), c.expected) << c.name;
}

TEST(ChangePreview, Cases) {
  struct Case {
    const char* name;
    std::string text;
    Match match;
    std::string replacement;
    std::string expected;
  };
  std::string many;
  for (int i = 1; i <= 20; ++i) many += "l" + std::to_string(i) + "\n";
  const std::vector<Case> cases = {
      {"one line on line 1", "old\nrest\n", {0, 3}, "new", "@@ line 1 @@\n- old\n+ new"},
      {"empty replacement shows only removed lines", "a\nb\nc\n", {2, 4}, "", "@@ line 2 @@\n- b"},
      {"long sides are cut at 14 lines", many, {0, many.size()}, "x\n",
       "@@ line 1 @@\n- l1\n- l2\n- l3\n- l4\n- l5\n- l6\n- l7\n- l8\n- l9\n- l10\n- l11\n- l12\n- l13\n- l14\n"
       "- \u2026 (6 more lines)\n+ x"},
      {"crlf lines shown without cr", "a\r\nb\r\n", {0, 6}, "c\r\n", "@@ line 1 @@\n- a\n- b\n+ c"},
  };
  for (const Case& c : cases) EXPECT_EQ(change_preview(c.text, c.match, c.replacement), c.expected) << c.name;
}

TEST(DecodedBytes, MapsTextPlacesBackToBytes) {
  // "end" is a literal of its own because a hex escape takes every hex digit after it, so
  // "\xfeend" would swallow the first "e".
  const std::string bytes = std::string("caf\xe9 ") + "\xe2\x80\x99x\xff\xfe" + "end";
  const DecodedBytes decoded(bytes);
  EXPECT_FALSE(decoded.is_valid());
  EXPECT_EQ(decoded.text(), utf8::decode_lossy(bytes));
  const std::size_t end_in_text = decoded.text().find("end");
  EXPECT_EQ(decoded.byte_offset(end_in_text), bytes.find("end"));
  // The end of the text needs a byte offset too, since a match's end is exclusive and may lie
  // there.
  EXPECT_EQ(decoded.byte_offset(decoded.text().size()), bytes.size());
  EXPECT_EQ(decoded.byte_offset(0), 0u);

  const auto matches = find_matches(decoded.text(), "'x");
  ASSERT_EQ(matches.size(), 1u);
  // The quote and "x" are bytes 5 to 9 of the input, so "Y" replaces four bytes and the invalid
  // ones around them stay as they were.
  const std::vector<Match> ranges = {{decoded.byte_offset(matches[0].start), decoded.byte_offset(matches[0].end)}};
  EXPECT_EQ(splice(bytes, ranges, "Y"), std::string("caf\xe9 Y\xff\xfe") + "end");
}

}  // namespace
}  // namespace orvane::agent
