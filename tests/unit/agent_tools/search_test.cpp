// search_files over real folders.
#include <gtest/gtest.h>

#include "change_support.h"
#include "agent/tools/search.h"

namespace orvane::agent {
namespace {

using agent_tools_test::outcome;
using agent_tools_test::Activity;
namespace fs = std::filesystem;

// Checks search_files on real folders, from the choice of files to the text of the answer. The
// glob filter is tried first by itself through glob_passes. The SearchFiles fixture then builds
// one tree whose files each serve some row of a table of searches. The remaining tests make their
// own folders to reach the limits: lines shown, binary detection, the cost of one line, the budget
// of a whole search, and a refused escape.
TEST(GlobPasses, Cases) {
  struct Case {
    const char* glob;
    const char* name;
    bool passes;
  };
  const Case cases[] = {
      {"*", "anything", true},       {"*.ts", "app.ts", true},       {"*.ts", "App.TS", true},
      {"*.ts", "types.d.ts", true},  {"*.ts", "app.tsx", false},     {"*.TSX", "Page.tsx", true},
      {"Page", "Page.tsx", true},    {"Page", "page.tsx", false},    {"*test*", "my.test.ts", true},
      {"**", "x", true},             {"src/*.ts", "a.ts", false},    {"*.\u00c9T", "a.\u00e9t", true},
  };
  for (const Case& c : cases) EXPECT_EQ(glob_passes(c.glob, c.name), c.passes) << c.glob << " " << c.name;
}

// SetUp runs before each test of the fixture on a new Activity, so changes one test makes to the
// tree do not reach another.
class SearchFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    activity_.write("src/App.tsx", "import React from 'react';\nexport function App() {\n  return null;\n}\n");
    activity_.write("src/Page.tsx", "export const title = \"Page\";\n");
    activity_.write("src/page.test.ts", "test('page', () => {});\n");
    activity_.write("src/crlf.ts", "let a = 1;\r\nlet b = 2;\r\n");
    activity_.write("node_modules/lib/index.js", "export function App() {}\n");
    activity_.write("dist/out.js", "function App() {}\n");
    activity_.write(".orvane/chat.json", "{\"App\": true}\n");
    // The length is given because the constructor would otherwise stop at the NUL: 12 letters and
    // signs plus the NUL make 13. Without it the file would be plain text and its "App" would turn
    // up in the first case.
    activity_.write("bin/blob.bin", std::string("function App\0", 13));
    activity_.write("notes.txt", "café au lait\n");
    // A line of 1000 characters; the answer shows 240 of them, "App " and 236 times `x`.
    activity_.write("long.txt", "App " + std::string(996, 'x') + "\n");
    // If the walk followed this link, the lines of src/App.tsx would be listed twice.
    fs::create_symlink(activity_ / "src/App.tsx", activity_ / "link.tsx");
  }

  // An error comes back as text beginning with "ERROR ", so one expected string per row serves for
  // success and failure.
  std::string search(const std::string& pattern, const std::string& path = ".",
                     std::optional<std::string> glob = std::nullopt) {
    return outcome(search_files(activity_.folder(), pattern, path, glob));
  }

  Activity activity_;
};

TEST_F(SearchFiles, Cases) {
  struct Case {
    const char* name;
    std::string pattern;
    std::string path;
    std::optional<std::string> glob;
    std::string expected;
  };
  // Some rows fix an order or a form that is easy to lose. The glob " Page " works because the
  // spaces around it are dropped. A file reached through link.tsx is reported as src/App.tsx. When
  // both the pattern "(" and the path "../outside" are wrong, the pattern's error is the one
  // given. For `caf\b` the é counts as a word character, so there is no boundary after the `f`.
  const std::vector<Case> cases = {
      {"skips build folders, links and binaries; searches .orvane", R"(\bApp\b)", ".", std::nullopt,
       ".orvane/chat.json:1: {\"App\": true}\n"
       "long.txt:1: App " + std::string(236, 'x') + "\n"
       "src/App.tsx:2: export function App() {"},
      {"case-sensitive by default", "export CONST", ".", std::nullopt, "No matches."},
      {"inline flag", "(?i)export CONST", ".", std::nullopt, "src/Page.tsx:1: export const title = \"Page\";"},
      {"glob on the extension, any case", "export", ".", "*.TSX",
       "src/App.tsx:2: export function App() {\nsrc/Page.tsx:1: export const title = \"Page\";"},
      {"glob as a part of the name", ".", "src", " Page ", "src/Page.tsx:1: export const title = \"Page\";"},
      {"glob with a folder passes nothing", ".", ".", "src/*.ts", "No matches."},
      {"crlf lines and the end anchor", R"(;$)", "src/crlf.ts", std::nullopt,
       "src/crlf.ts:1: let a = 1;\nsrc/crlf.ts:2: let b = 2;"},
      {"a skipped folder named as the path is searched", "App", "node_modules", std::nullopt,
       "node_modules/lib/index.js:1: export function App() {}"},
      {"a file in a skipped folder named as the path", "App", "dist/out.js", std::nullopt,
       "dist/out.js:1: function App() {}"},
      {"one file: only it, glob still applies", "App", "src/App.tsx", "*.js", "No matches."},
      {"a link named as the path is searched as its file", "return", "link.tsx", std::nullopt,
       "src/App.tsx:3:   return null;"},
      {"missing path", "x", "nowhere", std::nullopt, "No matches."},
      {"letters beyond ASCII are word characters", R"(caf\b)", "notes.txt", std::nullopt, "No matches."},
      {"unicode word boundary", R"(\bcafé\b)", ".", std::nullopt, "notes.txt:1: café au lait"},
      {"bad pattern before the path", "(", "../outside", std::nullopt,
       "ERROR bad pattern: missing closing parenthesis at offset 1"},
      {"path outside", "x", "../outside", std::nullopt, "ERROR ../outside: outside the activity folder"},
  };
  for (const Case& c : cases) EXPECT_EQ(search(c.pattern, c.path, c.glob), c.expected) << c.name;
}

TEST(SearchLimits, TwoHundredLinesShownAndTheTotalCounted) {
  Activity activity;
  std::string many;
  for (int i = 1; i <= 150; ++i) many += "line " + std::to_string(i) + "\n";
  activity.write("a.txt", many);
  activity.write("b.txt", many);
  // The empty pattern matches each line, 150 in both files. The total of 300 also shows that the
  // final newline does not count as one more, empty line.
  const auto result = search_files(activity.folder(), "", ".", std::nullopt);
  ASSERT_TRUE(result) << result.error();
  const std::string& text = *result;
  // 200 matches have 199 newlines between them, and one more stands before the closing note.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 200);
  EXPECT_TRUE(text.starts_with("a.txt:1: line 1\n"));
  EXPECT_NE(text.find("\nb.txt:50: line 50\n"), std::string::npos);
  EXPECT_EQ(text.find("b.txt:51:"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n(300 matches in all; showing 200)"));
}

TEST(SearchLimits, NulByteDecidesWithinTheFirst8000Bytes) {
  Activity activity;
  std::string early(9000, 'a');
  // Index 7999 is the 8000th byte, the last one looked at; index 8000 below is the first one past
  // it. The needle comes after both, so finding it depends on the file being taken as text.
  early[7999] = '\0';
  std::string late(9000, 'a');
  late[8000] = '\0';
  activity.write("early.txt", early + "\nneedle\n");
  activity.write("late.txt", late + "\nneedle\n");
  EXPECT_EQ(outcome(search_files(activity.folder(), "needle", ".", std::nullopt)), "late.txt:2: needle");
}

TEST(SearchLimits, RunawayPatternStopsWithAnError) {
  Activity activity;
  // The 40 letters can be split into pieces of one and two in 165,580,141 ways, and the "!" makes
  // `$` fail after each of them.
  activity.write("a.txt", std::string(40, 'a') + "!\n");
  const auto result = search_files(activity.folder(), "(a|aa)+$", ".", std::nullopt);
  // One line that costs too much makes the search an error, unlike the spent budget in the next
  // test, which still answers with what was found.
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("pattern too costly: match: ")) << result.error();
  EXPECT_NE(result.error().find("(at a.txt:1)"), std::string::npos) << result.error();
}

// Patterns whose cost stays under the per-line limits but adds up over many
// lines, or grows with the square of one long line: the whole search has a
// budget, and what was found before it ran out is answered with a last line
// saying the search stopped early.
TEST(SearchLimits, TheWholeSearchHasABudget) {
  Activity activity;
  std::string many = "aa\n";
  // Here 30 letters allow 1,346,269 splits, far fewer than the 40 of the test before, so it takes
  // the sum over many lines to stop the search.
  for (int line = 0; line < 4000; ++line) many += std::string(30, 'a') + "b\n";
  activity.write("many.txt", many);
  activity.write("long/one.txt", std::string(100000, 'x') + "\n");

  const auto summed = search_files(activity.folder(), "^(a|aa)+$", "many.txt", std::nullopt);
  ASSERT_TRUE(summed) << summed.error();
  // The first line matches before the costly ones begin, and it has to survive the stop.
  EXPECT_EQ(*summed, "many.txt:1: aa\n" + std::string(kSearchStopped));

  // `^` cannot hold after two or more characters of the line, so this pattern finds nothing and
  // yet tries long runs from one start after another.
  const auto squared = search_files(activity.folder(), "\\X+\\X^", "long", std::nullopt);
  ASSERT_TRUE(squared) << squared.error();
  EXPECT_EQ(*squared, kSearchStoppedNothing);

  bool cancel = false;
  const auto cancelled = search_files(activity.folder(), "\\X+\\X^", "long", std::nullopt, [&cancel] {
    cancel = true;  // the first poll cancels
    return true;
  });
  ASSERT_TRUE(cancelled) << cancelled.error();
  // The answer below is the same as for a spent budget, so this flag is what proves that the
  // callback was asked.
  EXPECT_TRUE(cancel);
  EXPECT_EQ(*cancelled, kSearchStoppedNothing);
}

// "\C" takes one byte of a character in UTF mode, splitting characters.
TEST(SearchLimits, SingleByteEscapeIsRefused) {
  Activity activity;
  activity.write("a.txt", "\u00e9\n");
  // The escape is refused alone, among other syntax, and behind a leading setting, so a check of
  // the pattern's start would not be enough.
  for (const char* pattern : {"\\C", "\\C\\C{2,}(?!)(?#c)(*ACCEPT)", "(*UTF)x\\C"}) {
    const auto result = search_files(activity.folder(), pattern, ".", std::nullopt);
    ASSERT_FALSE(result) << pattern;
    EXPECT_TRUE(result.error().starts_with("bad pattern: ")) << result.error();
  }
  // Leading settings still open the pattern.
  EXPECT_EQ(outcome(search_files(activity.folder(), "(*UTF)(*LIMIT_MATCH=1000)\u00e9", ".", std::nullopt)),
            "a.txt:1: \u00e9");
}

}  // namespace
}  // namespace orvane::agent
