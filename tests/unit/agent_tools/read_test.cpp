// The text read's refusals, read_file's window and footer, and the did-you-mean candidates.
#include "agent/tools/read.h"

#include <gtest/gtest.h>

#include "activity/paths.h"
#include "support.h"

namespace orvane {
namespace {

using agent_tools_test::Activity;

// Each line ends with a line break, the last one too, so numbered_lines(10) has to count as 10
// lines and not 11.
std::string numbered_lines(int count) {
  std::string text;
  for (int line = 1; line <= count; ++line) text += "l" + std::to_string(line) + "\n";
  return text;
}

TEST(ReadFile, Windows) {
  Activity activity;
  activity.write("abc.txt", "a\nb\nc\n");
  activity.write("ten.txt", numbered_lines(10));
  activity.write("crlf.txt", "a\r\nb\r\n");
  activity.write("empty.txt", "");
  activity.write("newline.txt", "\n");
  activity.write("open.txt", "x\ny");
  // The largest 64-bit value. Adding offset and limit would wrap around: huge - 1 plus 3 gives 1,
  // which would look like a window near the start of the file.
  const std::uint64_t huge = ~std::uint64_t(0);
  struct Case {
    std::string path;
    // Offsets count from 1. A 0 is taken as 1 for both, so offset 0 with limit 0 shows just the
    // first line.
    std::uint64_t offset, limit;
    std::string text;
  };
  // The footer appears only when the window leaves out part of the file. Numbers are right-aligned
  // to five places, a carriage return before the line break is dropped, and a last line without a
  // break is shown with one.
  const Case cases[] = {
      {"abc.txt", 1, 400, "    1| a\n    2| b\n    3| c\n"},
      {"abc.txt", 2, 1, "    2| b\n(lines 2\u20132 of 3)\n"},
      {"abc.txt", 0, 0, "    1| a\n(lines 1\u20131 of 3)\n"},
      {"ten.txt", 100, 400, "(offset 100 is past the last line; the file has 10 lines)\n"},
      {"ten.txt", 11, 400, "(offset 11 is past the last line; the file has 10 lines)\n"},
      {"ten.txt", 10, 400, "   10| l10\n(lines 10\u201310 of 10)\n"},
      {"abc.txt", 4, 1, "(offset 4 is past the last line; the file has 3 lines)\n"},
      {"newline.txt", 2, 1, "(offset 2 is past the last line; the file has 1 line)\n"},
      {"ten.txt", 9, 5000, "    9| l9\n   10| l10\n(lines 9\u201310 of 10)\n"},
      {"ten.txt", huge, huge, "(offset 18446744073709551615 is past the last line; the file has 10 lines)\n"},
      {"ten.txt", huge - 1, 3, "(offset 18446744073709551614 is past the last line; the file has 10 lines)\n"},
      {"crlf.txt", 1, 400, "    1| a\n    2| b\n"},
      {"empty.txt", 1, 400, "(empty file)\n"},
      {"newline.txt", 1, 400, "    1| \n"},
      {"open.txt", 1, 400, "    1| x\n    2| y\n"},
  };
  for (const auto& test : cases) {
    auto text = agent::read_file(activity.folder(), test.path, test.offset, test.limit);
    ASSERT_TRUE(text) << test.path << " " << test.offset << ": " << text.error();
    EXPECT_EQ(*text, test.text) << test.path << " offset " << test.offset << " limit " << test.limit;
  }
}

TEST(ReadFile, LongFilesAndLongLines) {
  Activity activity;
  // Only line breaks, so the file has 123,456 empty lines. The six digits of the last number go
  // past the five places and must not be cut.
  activity.write("many.txt", std::string(123456, '\n'));
  auto text = agent::read_file(activity.folder(), "many.txt", 123456, 1);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "123456| \n(lines 123456\u2013123456 of 123456)\n");
  // A limit of 5000 is held to 2000 lines, and the footer tells the reader that more follows.
  text = agent::read_file(activity.folder(), "many.txt", 1, 5000);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->ends_with(" 2000| \n(lines 1\u20132000 of 123456)\n")) << text->substr(text->size() - 60);

  // One line sits exactly at the limit of 2000 characters and the next is one above it. The second
  // has 6003 bytes and is cut after 6000, so characters are counted, not bytes, and none is split.
  const std::string exact(2000, 'x');
  std::string wide;
  for (int index = 0; index < 2001; ++index) wide += "\xEA\xB0\x80";  // 가, one character of three bytes
  activity.write("lines.txt", exact + "\n" + wide + "\n");
  text = agent::read_file(activity.folder(), "lines.txt", 1, 400);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "    1| " + exact + "\n    2| " + wide.substr(0, 6000) + "... (line cut at 2000 characters)\n");
}

TEST(TextBytesIn, Refusals) {
  Activity activity;
  // One byte above the limit; limit.txt, with exactly 2,000,000 bytes, must still read.
  activity.write("big.txt", std::string(2'000'001, 'a'));
  activity.write("limit.txt", std::string(2'000'000, 'a'));
  std::string nul_early(9000, 'a');
  // Index 7999 is the last of the first 8000 bytes, the part searched for a NUL. The one at index
  // 8000 below lies just behind it, so that file passes as text.
  nul_early[7999] = '\0';
  std::string nul_late(9000, 'a');
  nul_late[8000] = '\0';
  activity.write("nul-early.bin", nul_early);
  activity.write("nul-late.bin", nul_late);
  // The literal is split because "b" is a hex digit and would otherwise become part of the escape.
  activity.write("invalid.txt", "a\xFF" "b");
  std::filesystem::create_directories(activity / "folder");
  // The target is relative to the link's own folder, so the link stays inside the activity and is
  // followed.
  std::filesystem::create_symlink("limit.txt", activity / "alias.txt");
  struct Case {
    std::string path, error;  // error "" means it reads
  };
  const Case cases[] = {
      {"big.txt", "too large to read (2000001 bytes)"},
      {"limit.txt", ""},
      {"alias.txt", ""},
      {"nul-early.bin", "binary file"},
      {"nul-late.bin", ""},
      {"folder", "is a folder (use list_files)"},
  };
  auto root = activity::open_root(activity.folder());
  ASSERT_TRUE(root) << root.error();
  for (const auto& test : cases) {
    // Starts with the opposite of the expected value, so the call itself has to clear it, even
    // when it refuses the file. The check of missing.txt further down starts from false for the
    // same reason.
    bool missing = true;
    auto text = agent::text_bytes_in(*root, root->path / test.path, missing);
    EXPECT_FALSE(missing) << test.path;
    if (test.error.empty()) {
      EXPECT_TRUE(text) << test.path << ": " << text.error();
    } else {
      ASSERT_FALSE(text) << test.path;
      EXPECT_EQ(text.error(), test.error) << test.path;
    }
  }
  bool missing = false;
  EXPECT_FALSE(agent::text_bytes_in(*root, root->path / "missing.txt", missing));
  EXPECT_TRUE(missing);
  // The invalid byte does not make the read fail; it comes out as U+FFFD, which is EF BF BD in
  // UTF-8.
  EXPECT_EQ(agent::read_file(activity.folder(), "invalid.txt", 1, 400).value_or(""), "    1| a\xEF\xBF\xBD" "b\n");
}

TEST(ReadFile, FailureTextsLeadWithThePathAsWritten) {
  Activity activity;
  activity.write("src/App.tsx", "x");
  activity.write("src/app.css", "x");
  activity.write("src/index.ts", "x");
  activity.write("big.txt", std::string(2'000'001, 'a'));
  struct Case {
    std::string path, error;
  };
  // The blanks around " src " are ignored when the folder is looked up, but the message repeats
  // them. An empty path means the activity folder itself, which leaves nothing in front of the
  // colon.
  const Case cases[] = {
      {"src/Apps.tsx", "src/Apps.tsx: no such file \u2014 did you mean App.tsx, app.css?"},
      {"src/zzz.md", "src/zzz.md: no such file"},
      {"", ": is a folder (use list_files)"},
      {" src ", " src : is a folder (use list_files)"},
      {"big.txt", "big.txt: too large to read (2000001 bytes)"},
      {"../x", "../x: outside the activity folder"},
  };
  for (const auto& test : cases) {
    auto text = agent::read_file(activity.folder(), test.path, 1, 400);
    ASSERT_FALSE(text) << test.path;
    EXPECT_EQ(text.error(), test.error);
  }
}

TEST(DidYouMean, Candidates) {
  struct Case {
    std::vector<std::string> names;
    std::string missing, suggestion;
  };
  // The suggestions fit a comparison of the parts before the dot, ignoring case, where one begins
  // with the other: "app" and "apps" match, "x" and "y" do not. A name that starts with a dot has
  // nothing before it and so matches any. At most three names are given, in sorted order, which
  // puts .env first and drops a3.ts.
  const Case cases[] = {
      {{"App.tsx", "app.css", "index.ts"}, "Apps.tsx", " \u2014 did you mean App.tsx, app.css?"},
      {{"App.tsx", ".gitignore"}, "main.ts", " \u2014 did you mean .gitignore?"},
      {{"a1.ts", "a2.ts", "a3.ts", ".env"}, "a.ts", " \u2014 did you mean .env, a1.ts, a2.ts?"},
      {{"b.ts", "c.ts", "d.ts", "e.ts"}, ".hidden", " \u2014 did you mean b.ts, c.ts, d.ts?"},
      {{"README.md"}, "readme.md", ""},
      {{"utils.ts"}, "util.ts", " \u2014 did you mean utils.ts?"},
      {{"x.ts"}, "y.ts", ""},
  };
  for (const auto& test : cases) {
    Activity activity;
    for (const auto& name : test.names) activity.write("dir/" + name, "x");
    auto root = activity::open_root(activity.folder());
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(agent::did_you_mean(*root, root->path / ("dir/" + test.missing)), test.suggestion) << test.missing;
  }
  Activity activity;
  auto root = activity::open_root(activity.folder());
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(agent::did_you_mean(*root, root->path / "gone/x.ts"), "") << "a parent that cannot be listed";
  // The activity folder itself and "/" are no files inside the root, so there are no neighbours to
  // suggest.
  EXPECT_EQ(agent::did_you_mean(*root, root->path), "");
  EXPECT_EQ(agent::did_you_mean(*root, "/"), "");
}

}  // namespace
}  // namespace orvane
