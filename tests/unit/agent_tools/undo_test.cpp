// Undo snapshots: recording, the manifest reader, stamps, pruning, picking
// the newest snapshot and restoring it.
#include "agent/tools/undo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/tools/paths.h"
#include "util/json.h"
#include "support.h"

namespace orvane {
namespace {

using tools_test::Activity;
using tools_test::read_whole;
namespace fs = std::filesystem;

fs::path undo_dir(const Activity& activity, const std::string& stamp) { return activity / (".orvane/undo/" + stamp); }

// The manifest's text is the compact JSON of the document, byte for byte,
// whatever its paths hold.
TEST(ManifestText, IsTheCompactJsonOfTheDocument) {
  const std::vector<agent::Manifest> cases = {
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
  for (const agent::Manifest& manifest : cases) {
    ordered_json files = ordered_json::array();
    for (const auto& file : manifest.files) {
      files.push_back(ordered_json{{"path", file.path}, {"existed", file.existed}, {"backup", file.backup}});
    }
    EXPECT_EQ(agent::manifest_text(manifest), dump_json(ordered_json{{"files", files}}));
  }
}

TEST(SnapshotBefore, RecordsEachFileOnceInChangeOrder) {
  Activity activity;
  const auto snapshot = undo_dir(activity, "1700000000000");
  activity.write("b.txt", "old b");
  ::chmod((activity / "b.txt").c_str(), 0751);
  fs::create_directories(activity / "folder");

  agent::snapshot_before(snapshot, activity.folder(), activity / "a.txt");
  EXPECT_TRUE(fs::exists(snapshot / "manifest.json"));
  agent::snapshot_before(snapshot, activity.folder(), activity / "b.txt");
  activity.write("b.txt", "changed once");
  agent::snapshot_before(snapshot, activity.folder(), activity / "b.txt");
  agent::snapshot_before(snapshot, activity.folder(), activity / "folder");

  EXPECT_EQ(read_whole(snapshot / "manifest.json"),
            "{\"files\":[{\"path\":\"a.txt\",\"existed\":false,\"backup\":\"0\"},"
            "{\"path\":\"b.txt\",\"existed\":true,\"backup\":\"1\"},"
            "{\"path\":\"folder\",\"existed\":false,\"backup\":\"2\"}]}");
  EXPECT_FALSE(fs::exists(snapshot / "0"));
  EXPECT_EQ(read_whole(snapshot / "1"), "old b");
  EXPECT_EQ(fs::status(snapshot / "1").permissions() & fs::perms::all, static_cast<fs::perms>(0751));
  EXPECT_FALSE(fs::exists(snapshot / "2"));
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
    if (test.text != nullptr) activity.write(".orvane/undo/1/manifest.json", test.text);
    EXPECT_EQ(agent::manifest(snapshot).files.size(), test.files) << test.name;
  }
}

TEST(StampOf, Names) {
  agent::Stamp nines = 0;
  for (int index = 0; index < 38; ++index) nines = nines * 10 + 9;
  struct Case {
    fs::path path;
    agent::Stamp stamp;
  };
  const Case cases[] = {
      {"1700000000123-run_command.txt", 1700000000123},
      {".orvane/undo/1700000000000", 1700000000000},
      {"999", 999},
      {".hidden", 0},
      {"abc", 0},
      {"..", 0},
      {"/", 0},
      {std::string(38, '9'), nines},
      {std::string(39, '9'), 0},
      {std::string(40, '9'), 0},
      {"340282366920938463463374607431768211455", ~agent::Stamp(0)},
      {"340282366920938463463374607431768211456", 0},
  };
  for (const auto& test : cases) {
    EXPECT_TRUE(agent::stamp_of(test.path) == test.stamp) << test.path;
  }
}

TEST(PruneEntries, KeepsTheNewestByStamp) {
  Activity activity;
  const auto folder = activity / ".orvane/undo";
  for (const char* name : {"1000", "999", "1001", "5", "20000", "3000", "40"}) fs::create_directories(folder / name);
  activity.write(".orvane/undo/.stray", "x");
  agent::prune_entries(folder, 5);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1000", "1001", "20000", "3000", "999"}));
  agent::prune_entries(folder, 9);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 5);
  agent::prune_entries(activity / "nothing-here", 1);
}

TEST(PruneEntries, RemovesALinkItselfNeverWhatItPointsTo) {
  Activity activity;
  const auto folder = activity / ".orvane/undo";
  fs::create_directories(folder / "2000");
  activity.write("precious/keep.txt", "keep");
  fs::create_directory_symlink(activity / "precious", folder / "1000");
  agent::prune_entries(folder, 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "1000")));
  EXPECT_EQ(read_whole(activity / "precious/keep.txt"), "keep");
}

TEST(UndoLatest, PicksTheGreatestStampAmongFolders) {
  Activity activity;
  EXPECT_EQ(agent::undo_latest(activity.folder()), std::nullopt);
  fs::create_directories(activity / ".orvane/undo/notes");
  EXPECT_EQ(agent::undo_latest(activity.folder()), undo_dir(activity, "notes"));
  fs::create_directories(activity / ".orvane/undo/999");
  fs::create_directories(activity / ".orvane/undo/1000");
  activity.write(".orvane/undo/5000", "a plain file is no snapshot");
  fs::create_directories(activity / "elsewhere");
  fs::create_directory_symlink(activity / "elsewhere", activity / ".orvane/undo/9000");
  EXPECT_EQ(agent::undo_latest(activity.folder()), undo_dir(activity, "1000"));
}

class AgentUndo : public ::testing::Test {
 protected:
  Activity activity;
  agent::AgentState state;
  Result<std::size_t> undo() { return agent::agent_undo(state, "a1", activity.folder().string()); }
};

TEST_F(AgentUndo, RestoresTheNewestSnapshotThenTheOneBefore) {
  // Request 1 changes app.txt; request 2 changes it again and creates new.txt.
  activity.write("app.txt", "v0");
  agent::snapshot_before(undo_dir(activity, "999"), activity.folder(), activity / "app.txt");
  activity.write("app.txt", "v1");
  agent::snapshot_before(undo_dir(activity, "1000"), activity.folder(), activity / "app.txt");
  activity.write("app.txt", "v2");
  agent::snapshot_before(undo_dir(activity, "1000"), activity.folder(), activity / "sub/new.txt");
  activity.write("sub/new.txt", "created");

  auto count = undo();
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(read_whole(activity / "app.txt"), "v1");
  EXPECT_FALSE(fs::exists(activity / "sub/new.txt"));
  EXPECT_FALSE(fs::exists(undo_dir(activity, "1000")));

  count = undo();
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(read_whole(activity / "app.txt"), "v0");

  count = undo();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "되돌릴 변경이 없어요");
}

TEST_F(AgentUndo, RefusalsChangeNothing) {
  activity.write("app.txt", "now");
  fs::create_directories(undo_dir(activity, "7"));
  activity.write(".orvane/undo/7/0", "old");
  activity.write(".orvane/undo/7/manifest.json", R"({"files":[{"path":"app.txt","existed":true,"backup":"0"}]})");

  state.insert_busy("a1");
  auto count = undo();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "AI가 작업 중이에요. 끝난 뒤에 되돌려 주세요.");
  state.remove_busy("a1");

  count = agent::agent_undo(state, "a1", activity.root().string() + "/data");
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "작업 폴더가 아니에요");
  EXPECT_EQ(read_whole(activity / "app.txt"), "now");
  EXPECT_TRUE(fs::exists(undo_dir(activity, "7")));
}

// manifest.json can be rewritten by the agent's own commands: a backup name
// that this system never writes must not make undo copy from elsewhere.
TEST_F(AgentUndo, ABackupNameOutsideTheSnapshotIsRefusedAndNothingIsCopied) {
  activity.write("secret-outside.txt", "secret");
  activity.write("app.txt", "now");
  activity.write("other.txt", "now");
  fs::create_directories(undo_dir(activity, "7"));
  activity.write(".orvane/undo/7/1", "old other");
  for (const std::string backup : {"../../x", "/etc/passwd", "00", "1 ", ""}) {
    activity.write(".orvane/undo/7/manifest.json",
                   R"({"files":[{"path":"app.txt","existed":true,"backup":")" + backup +
                       R"("},{"path":"other.txt","existed":true,"backup":"1"}]})");
    auto count = undo();
    ASSERT_FALSE(count) << backup;
    EXPECT_EQ(count.error(), "undo snapshot 7: entry app.txt names the backup \"" + backup +
                                 "\", which this system never writes; nothing was restored");
    EXPECT_EQ(read_whole(activity / "app.txt"), "now") << backup;
    EXPECT_EQ(read_whole(activity / "other.txt"), "now") << backup;
    EXPECT_TRUE(fs::exists(undo_dir(activity, "7")));
  }
}

TEST_F(AgentUndo, AMissingBackupStopsWithThePathAndKeepsTheSnapshot) {
  activity.write("app.txt", "now");
  activity.write(".orvane/undo/7/manifest.json", R"({"files":[{"path":"app.txt","existed":true,"backup":"0"}]})");
  auto count = undo();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "app.txt: No such file or directory");
  EXPECT_TRUE(fs::exists(undo_dir(activity, "7")));
}

TEST_F(AgentUndo, AnEntryOutsideTheFolderStopsWithResolvesText) {
  activity.write(".orvane/undo/7/0", "evil");
  activity.write(".orvane/undo/7/manifest.json", R"({"files":[{"path":"../x","existed":true,"backup":"0"}]})");
  auto count = undo();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "../x: outside the activity folder");
  EXPECT_FALSE(fs::exists(activity.folder().parent_path() / "x"));
}

TEST_F(AgentUndo, ABackupThatIsALinkIsNotFollowed) {
  activity.write("secret.txt", "secret");
  activity.write("app.txt", "now");
  fs::create_directories(undo_dir(activity, "7"));
  fs::create_symlink(activity / "secret.txt", undo_dir(activity, "7") / "0");
  activity.write(".orvane/undo/7/manifest.json", R"({"files":[{"path":"app.txt","existed":true,"backup":"0"}]})");
  EXPECT_FALSE(undo());
  EXPECT_EQ(read_whole(activity / "app.txt"), "now");
}

TEST_F(AgentUndo, ASnapshotWithoutManifestAnswersZeroAndIsRemoved) {
  fs::create_directories(undo_dir(activity, "5"));
  fs::create_directories(undo_dir(activity, "6"));
  auto count = undo();
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 0u);
  EXPECT_FALSE(fs::exists(undo_dir(activity, "6")));
  EXPECT_TRUE(fs::exists(undo_dir(activity, "5")));
}

// A manifest cut short or spoiled is no reason to throw the backups away: the
// snapshot stays for a person to look at, and the answer names it.
TEST_F(AgentUndo, ADamagedManifestKeepsTheSnapshotAndAnswersAnError) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"cut short", R"({"files":[{"path":"app.txt","existed":true,"ba)"},
      {"empty", ""},
      {"an entry lacks a key", R"({"files":[{"path":"app.txt","existed":true}]})"},
  };
  for (const auto& test : cases) {
    activity.write("app.txt", "now");
    activity.write(".orvane/undo/7/0", "old");
    activity.write(".orvane/undo/7/manifest.json", test.text);
    auto count = undo();
    ASSERT_FALSE(count) << test.name;
    EXPECT_TRUE(count.error().starts_with("undo snapshot 7: manifest.json cannot be read (")) << count.error();
    EXPECT_TRUE(count.error().ends_with("); nothing was restored and the snapshot was kept")) << count.error();
    EXPECT_EQ(read_whole(activity / "app.txt"), "now") << test.name;
    EXPECT_EQ(read_whole(activity / ".orvane/undo/7/0"), "old") << test.name;

    // A later change in the same snapshot leaves the backups it names alone.
    agent::snapshot_before(undo_dir(activity, "7"), activity.folder(), activity / "app.txt");
    EXPECT_EQ(read_whole(activity / ".orvane/undo/7/0"), "old") << test.name;
    EXPECT_EQ(read_whole(activity / ".orvane/undo/7/manifest.json"), test.text) << test.name;
  }
}

TEST(SnapshotBefore, TheManifestIsReplacedWholeNeverRewrittenInPlace) {
  Activity activity;
  const auto snapshot = undo_dir(activity, "5");
  activity.write("a.txt", "a");
  agent::snapshot_before(snapshot, activity.folder(), activity / "a.txt");
  struct stat first {};
  ASSERT_EQ(::stat((snapshot / "manifest.json").c_str(), &first), 0);
  activity.write("b.txt", "b");
  agent::snapshot_before(snapshot, activity.folder(), activity / "b.txt");
  struct stat second {};
  ASSERT_EQ(::stat((snapshot / "manifest.json").c_str(), &second), 0);
  EXPECT_NE(first.st_ino, second.st_ino) << "the same file was truncated and rewritten";
  EXPECT_FALSE(fs::exists(snapshot / "manifest.json.tmp"));
  EXPECT_EQ(agent::manifest(snapshot).files.size(), 2u);
}

// The request's manifest is kept in memory between its changes; a manifest
// that someone else rewrote or removed meanwhile is read again from disk.
TEST(SnapshotBefore, AManifestChangedByAnotherWriterIsReadAgain) {
  struct Case {
    const char* name;
    std::optional<std::string> between;  // manifest.json's text after the first change; nothing: removed
    std::string expected;                 // manifest.json after the second change
  };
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
    agent::snapshot_before(snapshot, activity.folder(), activity / "a.txt");
    if (c.between) {
      activity.write(".orvane/undo/42/manifest.json", *c.between);
    } else {
      fs::remove_all(snapshot);
    }
    agent::snapshot_before(snapshot, activity.folder(), activity / "b.txt");
    EXPECT_EQ(read_whole(snapshot / "manifest.json"), c.expected) << c.name;
  }
}

TEST_F(AgentUndo, AFolderRecordedAsCreatedIsLeftAlone) {
  fs::create_directories(activity / "folder");
  agent::snapshot_before(undo_dir(activity, "5"), activity.folder(), activity / "folder");
  auto count = undo();
  ASSERT_TRUE(count) << count.error();
  EXPECT_TRUE(fs::is_directory(activity / "folder"));
}

}  // namespace
}  // namespace orvane
