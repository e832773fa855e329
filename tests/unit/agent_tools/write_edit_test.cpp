// write_file and edit_file on real files of a temporary activity folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "change_support.h"
#include "activity/snapshot.h"
#include "agent/tools/edit.h"
#include "agent/tools/read.h"
#include "agent/tools/write.h"
#include "support/undo_manifest.h"
#include "util/fd.h"

namespace orvane::agent {
namespace {

using agent_tools_test::outcome;
using agent_tools_test::Activity;
using agent_tools_test::read_whole;
namespace fs = std::filesystem;

// Checks three things about the two change tools: the answer they give, the bytes they leave in
// the file and what they record for undo. outcome flattens a result to text, with "ERROR " before
// a refusal, so one table can hold successes and refusals alike. Both tools take the snapshot
// folder as their last argument; the write tests read its manifest back through undo_manifest, and
// refused edits are checked to leave no snapshot folder at all. Files are compared byte for byte,
// since line endings and invalid UTF-8 have to survive a change.
TEST(WriteFile, Cases) {
  struct Case {
    const char* name;
    const char* path;
    std::string content;
    std::string expected;
  };
  // A final newline ends the last line and doesn't start another: "a\nb" counts 2 lines, "x\n"
  // counts 1 and empty text counts 0.
  const std::vector<Case> cases = {
      {"two lines without final newline", "two.txt", "a\nb", "Wrote two.txt (2 lines)"},
      {"empty text", "empty.txt", "", "Wrote empty.txt (0 lines)"},
      {"one line keeps the plural", "one.txt", "x\n", "Wrote one.txt (1 lines)"},
      {"missing folders are made", "deep/er/file.ts", "x", "Wrote deep/er/file.ts (1 lines)"},
      {"crlf written as given", "crlf.txt", "a\r\nb\r\n", "Wrote crlf.txt (2 lines)"},
      {"blank path", "  ", "x", "ERROR path is required"},
      {"outside", "../x.txt", "x", "ERROR ../x.txt: outside the activity folder"},
  };
  for (const Case& c : cases) {
    Activity activity;
    const fs::path snapshot = activity / ".orvane/undo/1";
    EXPECT_EQ(outcome(write_file(activity.folder(), c.path, c.content, snapshot)), c.expected) << c.name;
    // The refused rows name paths where no file was made, so there is nothing to read back.
    if (c.expected.starts_with("Wrote")) {
      EXPECT_EQ(read_whole(activity / c.path), c.content) << c.name;
    }
  }
}

TEST(WriteFile, RefusesFoldersAndFilesInTheWayAndRecordsTheSnapshot) {
  Activity activity;
  const fs::path snapshot = activity / ".orvane/undo/1";
  activity.write("src/app.ts", "old");
  // A plain file standing where plain/child.txt needs a folder, so the folder can't be made and
  // the system's error text is passed on.
  activity.write("plain", "x");
  EXPECT_EQ(outcome(write_file(activity.folder(), "src", "x", snapshot)), "ERROR src: is a folder");
  EXPECT_EQ(outcome(write_file(activity.folder(), "plain/child.txt", "x", snapshot)),
            "ERROR plain/child.txt: Not a directory");
  ASSERT_TRUE(write_file(activity.folder(), "src/app.ts", "new", snapshot));
  EXPECT_EQ(read_whole(activity / "src/app.ts"), "new");
  const activity::Manifest recorded = test_support::undo_manifest(snapshot);
  // The two refused writes used the same snapshot folder, so a single entry shows that they
  // recorded nothing.
  ASSERT_EQ(recorded.files.size(), 1u);
  EXPECT_EQ(recorded.files[0].path, "src/app.ts");
  EXPECT_TRUE(recorded.files[0].existed);
  // The first copy in a snapshot is named "0" and holds the content from before the write.
  EXPECT_EQ(read_whole(snapshot / "0"), "old");
}

// The undo copy reads the file being replaced whole first: it is bounded as
// edit_file's read is, and a file past it (a sparse 64 GiB one as well) is
// refused at once, neither read nor replaced.
TEST(WriteFile, AFileTooLargeForItsUndoCopyIsLeftAsItIs) {
  struct Case {
    const char* name;
    std::uint64_t size;
    bool written;
  };
  // The bound is inclusive: a file of exactly kLargestRead bytes is copied and replaced, and one
  // more byte is refused.
  const Case cases[] = {
      {"at edit_file's bound", kLargestRead, true},
      {"one byte past it", kLargestRead + 1, false},
      {"a sparse 64 GiB file", std::uint64_t{64} << 30, false},
  };
  for (const Case& c : cases) {
    Activity activity;
    const fs::path snapshot = activity / ".orvane/undo/1";
    const fs::path file = activity / "src/App.tsx";
    fs::create_directories(file.parent_path());
    {
      Fd made(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(made) << c.name;
      // ftruncate grows the empty file as a hole, so even 64 GiB, or 68,719,476,736 bytes, needs
      // almost no disk space.
      ASSERT_EQ(::ftruncate(made.get(), static_cast<off_t>(c.size)), 0) << c.name;
    }
    const auto answer = outcome(write_file(activity.folder(), "src/App.tsx", "new", snapshot));
    // Read for the refused cases too, where the manifest has to come back without entries.
    const activity::Manifest recorded = test_support::undo_manifest(snapshot);
    if (c.written) {
      EXPECT_EQ(answer, "Wrote src/App.tsx (1 lines)") << c.name;
      ASSERT_EQ(recorded.files.size(), 1u) << c.name;
      EXPECT_EQ(fs::file_size(snapshot / "0"), c.size) << c.name << ": the undo copy holds the old file";
      continue;
    }
    EXPECT_EQ(answer, "ERROR src/App.tsx: too large to read for its undo copy (" + std::to_string(c.size) +
                          " bytes); nothing was written")
        << c.name;
    // Had the file been replaced, its size would be 3, the length of "new".
    EXPECT_EQ(fs::file_size(file), c.size) << c.name;
    EXPECT_TRUE(recorded.files.empty()) << c.name;
  }
}

// Finding old_string forgives differences in line endings, typographic quotes, dashes, no-break
// spaces and blanks at line ends, but not in indentation. new_string goes in as given except for
// its line endings, which follow the file: "x\ny\n" becomes "x\r\ny\r\n" in a CRLF file, while
// 'yo' keeps its straight quotes.
TEST(EditFile, Cases) {
  struct Case {
    const char* name;
    std::string file;
    std::string old_string;
    std::string new_string;
    bool replace_all;
    std::string expected_file;  // unchanged when the edit is refused
    std::string expected_text;  // the answer, or "ERROR " and the refusal
  };
  const std::vector<Case> cases = {
      {"lf arguments in a crlf file", "a\r\nb\r\nc\r\n", "a\nb\n", "x\ny\n", false, "x\r\ny\r\nc\r\n",
       "Edited f.txt (1 replacement)\n@@ line 1 @@\n- a\n- b\n+ x\n+ y"},
      {"crlf arguments in an lf file", "a\nb\n", "a\r\n", "z\r\n", false, "z\nb\n",
       "Edited f.txt (1 replacement)\n@@ line 1 @@\n- a\n+ z"},
      {"typographic quote in the file", "say \u2018hi\u2019 now\n", "'hi'", "'yo'", false, "say 'yo' now\n",
       "Edited f.txt (1 replacement)\n@@ line 1 @@\n- \u2018hi\u2019\n+ 'yo'"},
      {"dash and no-break space", "a\u00a0\u2014 b\n", "a - b", "c", false, "c\n",
       "Edited f.txt (1 replacement)\n@@ line 1 @@\n- a\u00a0\u2014 b\n+ c"},
      {"trailing blanks forgiven", "x\nkeep  \nme\t\ny\n", "keep\nme", "K", false, "x\nK\ny\n",
       "Edited f.txt (1 replacement)\n@@ line 2 @@\n- keep  \n- me\t\n+ K"},
      {"line-number prefixes stripped from old only", "const a = 1;\nreturn a;\n",
       "    1| const a = 1;\n    2| return a;", "    1| b", false, "    1| b\n",
       "Edited f.txt (1 replacement)\n@@ line 1 @@\n- const a = 1;\n- return a;\n+     1| b"},
      {"only one line prefixed is not stripped", "a\nb\n", "    1| a\nb", "x", false, "a\nb\n",
       "ERROR f.txt: old_string not found. It must match the file's text: copy it from read_file without the "
       "line-number prefix, indentation included."},
      {"indentation not forgiven", "\tif (x)\n", "  if (x)", "y", false, "\tif (x)\n",
       "ERROR f.txt: old_string not found. It must match the file's text: copy it from read_file without the "
       "line-number prefix, indentation included."},
      {"ambiguous", "v = 1\nv = 1\n", "v = 1", "v = 2", false, "v = 1\nv = 1\n",
       "ERROR f.txt: old_string matches 2 places; add surrounding lines so it matches one, or set replace_all"},
      {"replace all", "v = 1\nw\nv = 1\n", "v = 1", "v = 2", true, "v = 2\nw\nv = 2\n",
       "Edited f.txt (2 replacements)\n@@ line 1 @@\n- v = 1\n+ v = 2"},
      {"empty old", "a\n", "", "b", false, "a\n", "ERROR old_string is empty (use write_file to create a file)"},
      {"same strings refused before searching", "a\n", "zzz", "zzz", false, "a\n",
       "ERROR old_string and new_string are the same \u2014 nothing to change"},
      {"needle with newline misses an unterminated last line", "a\nb", "b\n", "c\n", false, "a\nb",
       "ERROR f.txt: old_string not found. It must match the file's text: copy it from read_file without the "
       "line-number prefix, indentation included."},
      {"empty replacement", "a\nb\nc\n", "b\n", "", false, "a\nc\n", "Edited f.txt (1 replacement)\n@@ line 2 @@\n- b"},
  };
  for (const Case& c : cases) {
    // A fresh activity for each row, so no row sees the file or the snapshot of another.
    Activity activity;
    activity.write("f.txt", c.file);
    const auto result = edit_file(activity.folder(), "f.txt", c.old_string, c.new_string, c.replace_all,
                                  activity / ".orvane/undo/1");
    EXPECT_EQ(outcome(result), c.expected_text) << c.name;
    EXPECT_EQ(read_whole(activity / "f.txt"), c.expected_file) << c.name;
  }
}

// The file is not valid UTF-8. Decoding it, editing the text and encoding it again would turn the
// lone byte \xe9 into the three bytes of U+FFFD, so the change has to be spliced into the original
// bytes.
TEST(EditFile, KeepsInvalidBytesOutsideTheChange) {
  Activity activity;
  // A Latin-1 "é" far from the change, and another inside a line that changes.
  const std::string before = std::string("// caf\xe9\nconst quote = \u201cold\u201d;\nx = 1; // \xff\n");
  activity.write("legacy.js", before);
  // The straight quotes of old_string match the curly ones in the file, and the replacement brings
  // in straight quotes.
  auto result = edit_file(activity.folder(), "legacy.js", "const quote = \"old\";", "const quote = \"new\";", false,
                          activity / ".orvane/undo/1");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_whole(activity / "legacy.js"), std::string("// caf\xe9\nconst quote = \"new\";\nx = 1; // \xff\n"));
  // A match that covers an invalid byte replaces exactly that byte.
  result = edit_file(activity.folder(), "legacy.js", "x = 1; // \uFFFD", "x = 2;", false, activity / ".orvane/undo/1");
  ASSERT_TRUE(result) << result.error();
  // The match is found in text where \xff appears as U+FFFD, three bytes in UTF-8, yet only one
  // byte is taken from the file. Lengths in the searched text therefore have to be mapped back to
  // positions in the file.
  EXPECT_EQ(read_whole(activity / "legacy.js"), std::string("// caf\xe9\nconst quote = \"new\";\nx = 2;\n"));
}

// An invalid byte in old_string matches the file's text as U+FFFD, never the
// middle of one of its characters (found by fuzzing: a lone \xEF matched
// inside the U+FFFD shown for \x80 and the splice ran past the file's end).
TEST(EditFile, InvalidBytesInOldStringMatchAsReplacementCharacters) {
  Activity activity;
  activity.write("raw.txt", "\x80");
  // The explicit length of 3 keeps the two zero bytes, which would otherwise end the string at
  // once. The \xef in new_string is written raw: only the search treats invalid bytes as U+FFFD.
  auto result = edit_file(activity.folder(), "raw.txt", "\xef", std::string("\0\0\xef", 3), false,
                          activity / ".orvane/undo/1");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_whole(activity / "raw.txt"), std::string("\0\0\xef", 3));
  // The literal is split because a hex escape takes in all the hex digits that follow, and "b" is
  // one.
  activity.write("mixed.txt", "a\x80" "b");
  // \xff finds \x80 because both read as U+FFFD. One byte is replaced, so the letters on either
  // side stay.
  result = edit_file(activity.folder(), "mixed.txt", "\xff", "y", false, activity / ".orvane/undo/2");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_whole(activity / "mixed.txt"), "ayb");
}

TEST(EditFile, RefusalsAboutTheFile) {
  Activity activity;
  // Both files in src are close enough to the missing Apps.tsx to be suggested, one of them
  // despite its different case and extension.
  activity.write("src/App.tsx", "x");
  activity.write("src/app.css", "x");
  // The length of 5 keeps the zero byte; without it the string would end after "ab" and the file
  // would be ordinary text.
  activity.write("bin.dat", std::string("ab\0cd", 5));
  const fs::path snapshot = activity / ".orvane/undo/1";
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"src/Apps.tsx",
       "ERROR src/Apps.tsx: no such file \u2014 did you mean App.tsx, app.css? (write_file creates a new one)"},
      {"src", "ERROR src: is a folder (use list_files)"},
      {"bin.dat", "ERROR bin.dat: binary file"},
      {"../out.txt", "ERROR ../out.txt: outside the activity folder"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(edit_file(activity.folder(), c.path, "a", "b", false, snapshot)), c.expected) << c.path;
  }
  // The cases share one snapshot path, so a single check after the loop covers them all.
  EXPECT_FALSE(fs::exists(snapshot)) << "a refused edit records nothing";
}

// A write that fails takes away the folders it made on the way, whether the
// file or a deeper folder could not be made; folders that were there stay.
TEST(WriteFile, AFailedWriteLeavesNoFoldersItMade) {
  Activity activity;
  fs::create_directories(activity / "there");
  // Common Linux file systems allow at most 255 bytes in a name, so 300 fails with "File name too
  // long".
  const std::string long_name(300, 'n');
  // The first path fails at the file itself, after new and deeper were made; the second fails at a
  // folder, after only new was made.
  for (const std::string& path : {"there/new/deeper/" + long_name, "there/new/" + long_name + "/file.txt"}) {
    const std::string answer = outcome(write_file(activity.folder(), path, "x", activity / ".orvane/undo/1"));
    EXPECT_EQ(answer, "ERROR " + path + ": File name too long") << path;
    EXPECT_TRUE(fs::is_directory(activity / "there")) << path;
    // The topmost folder the write made has to be gone, not just the deepest one. This also gives
    // the second path the same starting point as the first.
    EXPECT_FALSE(fs::exists(activity / "there/new")) << path;
  }
}

}  // namespace
}  // namespace orvane::agent
