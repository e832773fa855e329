// Undo snapshots, the writing side: recording each file once before its
// first change, the manifest's text and its reader.
#include "activity/snapshot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <optional>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/files.h"
#include "support/undo_manifest.h"
#include "util/fd.h"
#include "util/json.h"

namespace orvane {
namespace {

using Activity = test_support::TempActivity;
using test_support::read_whole;
namespace fs = std::filesystem;

// Only builds the path. The tests that plant their own manifest create the folder first, the
// others leave that to snapshot_before.
fs::path undo_dir(const Activity& activity, const std::string& stamp) { return activity / (".orvane/undo/" + stamp); }

// The manifest's text is the compact JSON of the document, byte for byte,
// whatever its paths hold.
TEST(ManifestText, IsTheCompactJsonOfTheDocument) {
  // Covers no entries, one entry, then paths with quotes, a tab, a backslash, control characters,
  // non-ASCII text, an empty string and the byte 0xff, which never occurs in valid UTF-8.
  const std::vector<activity::Manifest> cases = {
      {},
      {{{"a.txt", false, "0"}}},
      {{{"src/app.js", true, "0"},
        {"폴더/설명 \"인용\".md", false, "1"},
        {"tab\tand\\back\nline\x01", true, "2"},
        {"bad \xff byte", true, "3"},
        {"한글 이름/그대로.txt", true, "4"},
        {"del \x7f and slash/", false, "5"},
        {"", false, ""}}},
  };
  for (const activity::Manifest& manifest : cases) {
    // ordered_json keeps keys as inserted, so each entry reads path, existed, backup; a plain json
    // object would sort backup first. Starting from array() makes an empty manifest give [] and
    // not null.
    ordered_json files = ordered_json::array();
    for (const auto& file : manifest.files) {
      files.push_back(ordered_json{{"path", file.path}, {"existed", file.existed}, {"backup", file.backup}});
    }
    EXPECT_EQ(activity::manifest_text(manifest), dump_json(ordered_json{{"files", files}}));
  }
}

TEST(SnapshotBefore, RecordsEachFileOnceInChangeOrder) {
  Activity activity;
  const auto snapshot = undo_dir(activity, "1700000000000");
  // b.txt gets an unusual mode, 0751, so the check on the copy's permissions cannot pass by way of
  // a default mode.
  activity.write("b.txt", "old b");
  ::chmod((activity / "b.txt").c_str(), 0751);
  fs::create_directories(activity / "folder");

  // a.txt does not exist yet, so it is recorded with existed false. It still takes the number 0,
  // though no copy is made under that name.
  activity::snapshot_before(snapshot, activity.folder(), activity / "a.txt");
  EXPECT_TRUE(fs::exists(snapshot / "manifest.json"));
  activity::snapshot_before(snapshot, activity.folder(), activity / "b.txt");
  activity.write("b.txt", "changed once");
  // The second call for b.txt comes after its text changed. It must add no entry and leave copy 1
  // alone, or an undo would bring back "changed once" in place of "old b".
  activity::snapshot_before(snapshot, activity.folder(), activity / "b.txt");
  // A folder is not a file that can be copied, so it is recorded like a missing one: existed false
  // and no copy.
  activity::snapshot_before(snapshot, activity.folder(), activity / "folder");

  // Each backup name is the entry's position in the list: a.txt 0, b.txt 1, folder 2. The repeated
  // b.txt uses up no number.
  EXPECT_EQ(read_whole(snapshot / "manifest.json"),
            "{\"files\":[{\"path\":\"a.txt\",\"existed\":false,\"backup\":\"0\"},"
            "{\"path\":\"b.txt\",\"existed\":true,\"backup\":\"1\"},"
            "{\"path\":\"folder\",\"existed\":false,\"backup\":\"2\"}]}");
  EXPECT_FALSE(fs::exists(snapshot / "0"));
  EXPECT_EQ(read_whole(snapshot / "1"), "old b");
  EXPECT_EQ(fs::status(snapshot / "1").permissions() & fs::perms::all, static_cast<fs::perms>(0751));
  EXPECT_FALSE(fs::exists(snapshot / "2"));
}

// A copy is read whole before it is written: a file past the largest any
// changing tool writes (a sparse one as well) is not copied, and, as for any
// copy that fails, not recorded.
TEST(SnapshotBefore, AFilePastTheLargestCopyIsNotRecorded) {
  struct Case {
    const char* name;
    std::uint64_t size;
    bool recorded;
  };
  // The bound itself is still copied; one byte more is not. The last case, 64 shifted left by 30
  // bits, is 68719476736 bytes.
  const Case cases[] = {
      {"at the bound", activity::kLargestBackup, true},
      {"one byte past it", activity::kLargestBackup + 1, false},
      {"a sparse 64 GiB file", std::uint64_t{64} << 30, false},
  };
  for (const Case& c : cases) {
    Activity activity;
    const auto snapshot = undo_dir(activity, "1");
    {
      // The inner block closes the descriptor before the snapshot is taken. ftruncate extends the
      // new file without writing data, so even the 64 GiB case needs hardly any disk space where
      // sparse files are supported.
      Fd made(::open((activity / "big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(made) << c.name;
      ASSERT_EQ(::ftruncate(made.get(), static_cast<off_t>(c.size)), 0) << c.name;
    }
    activity::snapshot_before(snapshot, activity.folder(), activity / "big.bin");
    // The list and the copy must agree: an entry without its copy would claim that the old content
    // can be restored.
    EXPECT_EQ(test_support::undo_manifest(snapshot).files.size(), c.recorded ? 1u : 0u) << c.name;
    EXPECT_EQ(fs::exists(snapshot / "0"), c.recorded) << c.name;
  }
}

TEST(SnapshotBefore, NothingRecordedLeavesNoFolder) {
  Activity activity;
  EXPECT_FALSE(fs::exists(undo_dir(activity, "5")));
}

TEST(Manifest, Reader) {
  struct Case {
    const char* name;
    const char* text;  // null: no manifest.json
    std::size_t files;
  };
  // A manifest is taken whole or not at all: in "lacks backup" the first entry is good, yet the
  // count is 0 and not 1. Repeated keys are refused as well, since a parser that keeps the last
  // value would turn path "a" into "../../x".
  const Case cases[] = {
      {"missing", nullptr, 0},
      {"empty object", "{}", 0},
      {"not JSON", "{\"files\":[", 0},
      {"two good entries",
       R"({"files":[{"path":"a","existed":true,"backup":"0"},{"path":"b","existed":false,"backup":"1"}]})", 2},
      {"extra keys", R"({"v":1,"files":[{"path":"a","existed":true,"backup":"0","x":2}]})", 1},
      {"lacks backup", R"({"files":[{"path":"a","existed":true,"backup":"0"},{"path":"b","existed":false}]})", 0},
      {"wrong type", R"({"files":[{"path":"a","existed":"yes","backup":"0"}]})", 0},
      {"key twice in an entry", R"({"files":[{"path":"a","path":"../../x","existed":true,"backup":"0"}]})", 0},
      {"files twice", R"({"files":[],"files":[{"path":"a","existed":true,"backup":"0"}]})", 0},
  };
  for (const auto& test : cases) {
    Activity activity;
    const auto snapshot = undo_dir(activity, "1");
    fs::create_directories(snapshot);
    // With null text the snapshot folder exists but holds no manifest.json.
    if (test.text != nullptr) activity.write(".orvane/undo/1/manifest.json", test.text);
    EXPECT_EQ(test_support::undo_manifest(snapshot).files.size(), test.files) << test.name;
  }
}

// A manifest is the agent's own list, but a command of the activity can
// rewrite it: one past the length read, or of tiny values that would build
// many times its length, is an ordinary error, never gigabytes in memory.
TEST(Manifest, ReaderBoundsTheTextAndWhatItBuilds) {
  // Left without its closing brace so that each case can continue the entry in its own way.
  const std::string entry = R"({"path":"a","existed":true,"backup":"0")";
  std::string zeros;
  // Gives 4,000,000 zeros and 3,999,999 commas, 7,999,999 bytes, which is under the 16777216 read.
  // The length check therefore lets it through, and only the limit on what the values build can
  // refuse it.
  for (int i = 0; i < 4'000'000; ++i) zeros += i == 0 ? "0" : ",0";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // The first case drops the closing quote of the backup value and runs it on for 17 MiB, 17825792
  // bytes, so the length limit is met before the JSON matters.
  const Case cases[] = {
      {"a path past the length read", R"({"files":[)" + entry.substr(0, entry.size() - 1) + std::string(17u << 20, 'x') +
                                          R"("}]})",
       "more than the 16777216 read here"},
      {"tiny values under the length", R"({"files":[)" + entry + R"(,"x":[)" + zeros + "]}]}",
       "its values would take more than"},
  };
  for (const auto& test : cases) {
    Activity activity;
    const auto snapshot = undo_dir(activity, "1");
    fs::create_directories(snapshot);
    activity.write(".orvane/undo/1/manifest.json", test.text);
    // Uses the reader that returns its error, because an empty list would not show which of the
    // two limits refused the text.
    const auto read = test_support::read_undo_manifest(snapshot);
    ASSERT_FALSE(read) << test.name;
    EXPECT_NE(read.error().find(test.error), std::string::npos) << test.name << ": " << read.error();
  }
}

TEST(SnapshotBefore, TheManifestIsReplacedWholeNeverRewrittenInPlace) {
  Activity activity;
  const auto snapshot = undo_dir(activity, "5");
  activity.write("a.txt", "a");
  activity::snapshot_before(snapshot, activity.folder(), activity / "a.txt");
  struct stat first {};
  ASSERT_EQ(::stat((snapshot / "manifest.json").c_str(), &first), 0);
  activity.write("b.txt", "b");
  activity::snapshot_before(snapshot, activity.folder(), activity / "b.txt");
  struct stat second {};
  ASSERT_EQ(::stat((snapshot / "manifest.json").c_str(), &second), 0);
  // A replacement written beside the old manifest exists at the same time as it, so the two have
  // different inode numbers. Truncating and rewriting would keep the number, and a crash midway
  // could leave half a manifest.
  EXPECT_NE(first.st_ino, second.st_ino) << "the same file was truncated and rewritten";
  EXPECT_FALSE(fs::exists(snapshot / "manifest.json.tmp"));
  EXPECT_EQ(test_support::undo_manifest(snapshot).files.size(), 2u);
}

// The request's manifest is kept in memory between its changes; a manifest
// that someone else rewrote or removed meanwhile is read again from disk.
TEST(SnapshotBefore, AManifestChangedByAnotherWriterIsReadAgain) {
  struct Case {
    const char* name;
    std::optional<std::string> between;  // manifest.json's text after the first change; nothing: removed
    std::string expected;                 // manifest.json after the second change
  };
  // In the first case the new entry follows the two found on disk and so gets backup 2; a.txt,
  // known only from memory, must not return. A damaged manifest gains no entry for b.txt. After a
  // removal the numbering starts again at 0.
  const std::vector<Case> cases = {
      {"rewritten with another entry",
       "{\"files\":[{\"path\":\"x.txt\",\"existed\":false,\"backup\":\"0\"},"
       "{\"path\":\"y.txt\",\"existed\":false,\"backup\":\"1\"}]}",
       "{\"files\":[{\"path\":\"x.txt\",\"existed\":false,\"backup\":\"0\"},"
       "{\"path\":\"y.txt\",\"existed\":false,\"backup\":\"1\"},"
       "{\"path\":\"b.txt\",\"existed\":false,\"backup\":\"2\"}]}"},
      {"damaged: left as it is", "{\"files\":[", "{\"files\":["},
      {"removed with its folder", std::nullopt, "{\"files\":[{\"path\":\"b.txt\",\"existed\":false,\"backup\":\"0\"}]}"},
  };
  for (const Case& c : cases) {
    Activity activity;
    const auto snapshot = undo_dir(activity, "42");
    activity::snapshot_before(snapshot, activity.folder(), activity / "a.txt");
    if (c.between) {
      activity.write(".orvane/undo/42/manifest.json", *c.between);
    } else {
      // Takes the folder away too, so the next call has to create it again before it can write.
      fs::remove_all(snapshot);
    }
    activity::snapshot_before(snapshot, activity.folder(), activity / "b.txt");
    EXPECT_EQ(read_whole(snapshot / "manifest.json"), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace orvane
