// The literal part read from search patterns, and search_files' scan by it
// compared with matching every line of every file on its own.
#include <gtest/gtest.h>

#include "change_support.h"
#include "agent/tools/read.h"
#include "agent/tools/search.h"
#include "agent/tools/search_literal.h"
#include "util/regex.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace {

using agent_tools_test::outcome;
using agent_tools_test::Activity;
namespace fs = std::filesystem;

// Checks how search patterns are reduced to text that a match has to contain, and how that text is
// then looked for. Tables of cases drive required_literal, which takes the text out of a pattern,
// and find_literal and holds_others, which look for it in bytes. The last test joins the pieces:
// search_files runs over a small folder, and its answer has to equal that of search_line_by_line,
// a plain reference that tries the pattern on one line after another. A literal that left out a
// matching line would show there as a difference.
TEST(RequiredLiteral, Cases) {
  // The defaults let a row stop early: without the last fields it expects a case-sensitive
  // literal, no other runs, and a pattern that is more than its literal.
  struct Case {
    const char* name;
    std::string pattern;
    std::optional<std::string> literal;  // nothing: no literal
    bool caseless = false;
    std::vector<std::string> others = {};
    bool whole = false;  // the pattern is its literal and nothing else
  };
  // In "colou?r" the `u` may be missing, so the run ends at "colo" and "r" becomes another run.
  // The longest run is the literal and the first wins a tie, as "ab" does over "de" in "abc{2}de".
  // Alternatives give what they share: "alloc" ends all three names in the malloc row and joins
  // the following "(" to make "alloc(". Caseless `k` and `s` end runs because U+212A and U+017F
  // match them too, which leaves "ilo" and " to" of "Kilos to".
  const std::vector<Case> cases = {
      {"plain text", "TODO: remove", "TODO: remove", false, {}, true},
      {"escaped sign", R"(fetch\()", "fetch(", false, {}, true},
      {"the longest run between classes", R"(\bhandle\d+Event\b)", "handle", false, {"Event"}},
      {"optional last character left out", "colou?r", "colo", false, {"r"}},
      {"star leaves the character out", "ab*c", "a", false, {"c"}},
      {"plus keeps the character", "xab+c", "xab", false, {"c"}},
      {"counted repeat leaves the character out", "abc{2}de", "ab", false, {"de"}},
      {"a brace that is no repeat is a character", "a{b}", "a{b}", false, {}, true},
      {"lazy and possessive repeats", "xyz*?wv++u", "xy", false, {"wv", "u"}},
      {"several bytes per character", "처리 중", "처리 중", false, {}, true},
      {"repeat after a character of several bytes", "처리?", "처"},
      {"groups are passed over", "(?:abc)+def(ghi)?", "def"},
      {"lookaround is passed over", "(?<=x)value(?!s)", "value"},
      {"named group", "(?<word>ab|cd)efg", "efg"},
      {"classes are passed over", "[a-z]+\\.js[)]x", ".js", false, {"x"}},
      {"class with a bracket first and a POSIX name", "[]a[:alpha:]]end", "end"},
      {"anchors and dots end runs", "^abc.de$", "abc", false, {"de"}},
      {"caseless, lower-cased", "(?i)VALUE === NULL", "value === null", true, {}, true},
      {"a line end is no whole literal", "a\nb", "a\nb"},
      {"nor is a carriage return", "a\rb", "a\rb"},
      {"a sign after the text", "abc$", "abc"},
      {"a group before the text", "(?:x)abc", "abc"},
      {"caseless: k and s end runs", "(?i)Kilos to", "ilo", true, {" to"}},
      {"caseless: beyond ASCII ends runs", "(?i)abcé", "abc", true},
      {"top-level alternation", "abc|def", std::nullopt},
      {"alternation inside a group only", "(a|b)cde", "cde"},
      {"alternatives' common end joins the next run", R"((malloc|calloc|realloc)\()", "alloc("},
      {"alternatives' common start continues the run", "x(?:abc|abd)", "xab"},
      {"common start and end are two runs", "(?:get|gut)", "g", false, {"t"}},
      {"a repeated alternation is passed over", "(ab|cb)?xy", "xy"},
      {"an alternative with syntax is passed over", "(a.c|abc)de", "de"},
      {"caseless alternatives", "(?i)(?:Point|JOINT)er", "ointer", true},
      {"the same run twice, or inside the longest, is left out", "ab.abc.ab.b", "abc"},
      {"two words apart", R"(function\s+\w+Ref)", "function", false, {"Ref"}},
      {"option settings later", "ab(?i)cd", std::nullopt},
      {"verbs", "(*UTF)abc", std::nullopt},
      {"quoting", R"(\Qa.b\E)", std::nullopt},
      {"code points", R"(\x41BC)", std::nullopt},
      {"back references", R"((a)\1bc)", std::nullopt},
      {"control character escape", R"(ab\c)d)", "ab", false, {"d"}},
      {"property escape", R"(\p{L}abc\pNd)", "abc", false, {"d"}},
      {"only repeats and classes", R"(\w+\s*)", std::nullopt},
      {"empty pattern", "", std::nullopt},
      {"the replacement character is never part", "a\xEF\xBF\xBD" "bc", "bc", false, {"a"}},
  };
  for (const Case& c : cases) {
    const auto found = required_literal(c.pattern);
    if (!c.literal) {
      // The message may dereference `found` because it is built just when the check fails, which
      // is when there is a value.
      EXPECT_FALSE(found) << c.name << ": " << found->text;
      continue;
    }
    // An ASSERT, since the next lines dereference `found`; a failure here ends the test and leaves
    // the later rows untried.
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->text, *c.literal) << c.name;
    EXPECT_EQ(found->caseless, c.caseless) << c.name;
    EXPECT_EQ(found->others, c.others) << c.name;
    EXPECT_EQ(found->whole, c.whole) << c.name;
  }
}

TEST(FindLiteral, Cases) {
  struct Case {
    const char* name;
    std::string bytes;
    // Written out by hand as text, caseless and others, so a fault in required_literal cannot hide
    // one in find_literal.
    RequiredLiteral literal;
    std::size_t from;
    // Counted from the start of `bytes`, not from `from`: in "xx abc abc" a search from 4 answers
    // 7, not 3.
    std::size_t expected;
  };
  constexpr auto none = std::string_view::npos;
  // The row with signs guards the case folding: `[\]^` and `{|}~` differ by the same 0x20 as
  // capitals and small letters, so folding that bit without checking for a letter would answer 0
  // in place of 5.
  const std::vector<Case> cases = {
      {"exact", "xx abc abc", {"abc", false, {}}, 0, 3},
      {"from a later position", "xx abc abc", {"abc", false, {}}, 4, 7},
      {"case matters", "ABC abc", {"abc", false, {}}, 0, 4},
      {"caseless, either case first", "aBC Abc", {"abc", true, {}}, 0, 0},
      {"caseless, upper first", "xx ABC", {"abc", true, {}}, 0, 3},
      {"caseless, partial matches passed", "ab abd ABC", {"abc", true, {}}, 0, 7},
      {"too short", "ab", {"abc", true, {}}, 0, none},
      {"at the very end", "xxabc", {"abc", true, {}}, 0, 2},
      {"from past the end", "abc", {"abc", false, {}}, 4, none},
      // Looked for by its rare bytes: a start before `from` whose rare bytes
      // lie after it is not taken, nor one running past the end.
      {"rare byte inside, start before from", "xquxqu", {"xqu", false, {}}, 1, 3},
      {"rare byte near the end, start too late", "aqu xq", {"xqu", false, {}}, 0, none},
      {"caseless by a rare letter", "Queue QUEUE", {"queue", true, {}}, 1, 6},
      {"caseless, mixed case, far in", std::string(40, '.') + "xx dEpReCaTeD", {"deprecated", true, {}}, 0, 43},
      {"caseless, a capital is not a sign", "[\\]^ {|}~", {"{|}~", true, {}}, 0, 5},
      // Past the blocks of sixteen: the last starts one at a time.
      {"the last possible start", std::string(37, ' ') + "abc", {"abc", false, {}}, 0, 37},
      // Text full of the rare bytes' pair: after many misses the scan goes
      // on by memmem and still finds the first occurrence.
      {"many misses", [] {
         std::string text;
         // Each piece shares its first two bytes with "zqqz" and fails on the third. A hundred
         // pieces of four bytes put the real occurrence at 400.
         for (int i = 0; i < 100; ++i) text += "zqxz";
         return text + "zqqz";
       }(), {"zqqz", false, {}}, 0, 400},
  };
  for (const Case& c : cases) EXPECT_EQ(find_literal(c.bytes, c.literal, c.from), c.expected) << c.name;
}

TEST(FindLiteral, HoldsOthers) {
  // Both other runs have to be there: the second text below lacks "Ref" because of its case, the
  // third lacks "(".
  const RequiredLiteral literal{"function", false, {"Ref", "("}};
  EXPECT_TRUE(holds_others("function useRef(x)", literal));
  EXPECT_FALSE(holds_others("function useref(x)", literal));
  EXPECT_FALSE(holds_others("function useRef", literal));
  const RequiredLiteral caseless{"deprecated", true, {"api"}};
  // The runs of a caseless literal are given in lower case, and "api" is still found in "API".
  EXPECT_TRUE(holds_others("Deprecated API", caseless));
  // With no other runs the answer is true even though "x" is not in the text: the main literal is
  // left to find_literal.
  EXPECT_TRUE(holds_others("anything", RequiredLiteral{"x", false, {}}));
}

// Every line of every file matched on its own, as a reference.
std::string search_line_by_line(const fs::path& activity, const std::vector<std::string>& files,
                                const std::string& pattern) {
  auto compiled = regex::Pattern::compile(pattern);
  if (!compiled) return "ERROR " + compiled.error();
  regex::Matcher matcher(*compiled);
  std::string out;
  for (const std::string& name : files) {
    // Decoded before it is split and matched, so a pattern holding the replacement character can
    // meet the broken bytes of b_invalid.txt.
    const std::string text = utf8::decode_lossy(test_support::read_whole(activity / name));
    std::size_t number = 0;
    for (const std::string_view line : lines_of(text)) {
      // Raised before any line is skipped, so numbers start at 1 and count the lines that do not
      // match.
      ++number;
      auto found = matcher.matches(line);
      // The result has two layers: the outer one tells whether matching failed, the inner one
      // whether the line matched.
      if (!found) return "ERROR " + found.error();
      if (!*found) continue;
      if (!out.empty()) out += '\n';
      // The pattern is tried on the whole line and just the printed text is cut, so a match beyond
      // the cut is still reported.
      out += name + ":" + std::to_string(number) + ": " + std::string(utf8::first_chars(line, kSearchLineChars));
    }
  }
  return out.empty() ? "No matches." : out;
}

TEST(SearchOnePass, SameLinesAsMatchingEveryLine) {
  Activity activity;
  // Files in the walk's order (byte order of names).
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a_crlf.txt", "let value = 1;\r\nVALUE === NULL\r\n\r\nlast line, no end"},
      {"b_invalid.txt", "ok \xff value\nbroken \xe2\x82\nfine \xef\xbf\xbd here\n\xc3"},
      {"c_unicode.txt", "\u212Aelvin and \u017Fong s\nkelvin KELVIN\n처리 중입니다\n"},
      {"d_plain.js", "function handle12Event(e) {\n  fetch(`/x`);\n}\n// TODO: remove\n\nabc\ndef\n"},
      {"e_empty.txt", ""},
      {"f_newlines.txt", "\n\n\nabc\n"},
  };
  // The reference visits files in this order, and the answers are compared as whole strings, so a
  // file added out of the walk's order would fail the comparison.
  std::vector<std::string> names;
  for (const auto& [name, text] : files) {
    activity.write(name, text);
    names.push_back(name);
  }
  // Several patterns aim at places where a scan by literal could go wrong. "abc\ndef" stands in
  // d_plain.txt's neighbour text across two lines, yet no single line holds it, so nothing may be
  // reported. "(?i)kelvin" also has to find the line that begins with U+212A, which has no plain
  // `k` there. "^$" and the empty pattern have no literal to look for.
  const std::vector<std::string> patterns = {
      "value",       "(?i)value === null", "(?i)kelvin",   "(?i)\u212Aelvin",  "(?i)long s",
      "\u017Fong",   "fetch\\(",           "handle\\d+Event", "TODO: remove", "처리 중",
      "no end$",     "^$",                 "^",             "",                 "\\xff",
      "\xef\xbf\xbd", "broken .$",         "ok . value",    "abc\ndef",         "c$",
      "(?<!\\S)abc", "abc(?!.)",           "line, no",      ";$",               "e\\b",
      "\\bfine",     "x{0}abc",            "(?:ab)?c",      "a(?=bc)",          "\\w+ \\w+",
      "(?i)VALUE === NULL", "\\(e\\) \\{",  "1;\r",            "function.*\\{",    "(?i)FINE \xef\xbf\xbd",
  };
  // The files hold fewer than thirty lines together, so the limit of 200 shown lines, which the
  // reference does not have, cannot cause a difference.
  for (const std::string& pattern : patterns) {
    EXPECT_EQ(outcome(search_files(activity.folder(), pattern, ".", std::nullopt)),
              search_line_by_line(activity.folder(), names, pattern))
        << "pattern " << pattern;
  }
}

}  // namespace
}  // namespace orvane::agent
