// Undo snapshots read back: stamps, pruning, picking the newest snapshot
// and restoring it.
#include "agent/tools/undo.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "activity/paths.h"
#include "activity/snapshot.h"
#include "support.h"
#include "util/fd.h"

namespace orvane {
namespace {

using agent_tools_test::Activity;
using agent_tools_test::read_whole;
namespace fs = std::filesystem;

// Exercises the undo snapshots kept under .orvane/undo, where the digits at the start of a
// folder's name order it by age. The first tests call stamp parsing, pruning and picking directly,
// the latter two on a folder opened by inside::open. The AgentUndo tests run agent_undo over
// snapshots made by snapshot_before or written by hand as a manifest.json with numbered backups. A
// successful undo uses up the newest snapshot, so calling again reaches the one before, while the
// refusals are checked for leaving files or the snapshot as they were.
fs::path undo_dir(const Activity& activity, const std::string& stamp) { return activity / (".orvane/undo/" + stamp); }

// Only the last component of a path counts, and only its leading digits:
// "1700000000123-run_command.txt" gives 1700000000123. A name that doesn't start with a digit
// gives 0, the same answer as a number too large for a Stamp.
TEST(StampOf, Names) {
  agent::Stamp nines = 0;
  // Built digit by digit because 38 nines don't fit a 64-bit integer literal.
  for (int index = 0; index < 38; ++index) nines = nines * 10 + 9;
  struct Case {
    fs::path path;
    agent::Stamp stamp;
  };
  // The last two rows sit on either side of the largest Stamp, 2^128 - 1: that value parses
  // exactly, and one more gives 0 instead of wrapping. The row of 39 nines has as many digits as
  // the maximum, so counting digits alone could not tell the two apart.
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
    // Compared inside EXPECT_TRUE so that gtest needn't print a Stamp; the streamed path names the
    // failing row.
    EXPECT_TRUE(agent::stamp_of(test.path) == test.stamp) << test.path;
  }
}

// Stamps must be compared as numbers. Of the seven folders 20000, 3000, 1001, 1000 and 999 stay
// while 40 and 5 go; compared as text, "5" and "40" would outrank "1000" and "1001".
TEST(PruneEntries, KeepsTheNewestByStamp) {
  Activity activity;
  const auto folder = activity / ".orvane/undo";
  for (const char* name : {"1000", "999", "1001", "5", "20000", "3000", "40"}) fs::create_directories(folder / name);
  // A plain file without digits has stamp 0, so it goes before any of the numbered folders.
  activity.write(".orvane/undo/.stray", "x");
  const auto held = inside::open(folder);
  ASSERT_TRUE(held) << held.error();
  agent::prune_entries(*held, 5);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
  // Directory order is unspecified, hence the sort. It is a text sort, which is why "20000" comes
  // before "3000" and "999" is last in the expected list.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"1000", "1001", "20000", "3000", "999"}));
  // A limit above the number of entries removes nothing: the five survivors are still there.
  agent::prune_entries(*held, 9);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 5);
}

TEST(PruneEntries, RemovesALinkItselfNeverWhatItPointsTo) {
  Activity activity;
  const auto folder = activity / ".orvane/undo";
  fs::create_directories(folder / "2000");
  activity.write("precious/keep.txt", "keep");
  // The link has the lower stamp, so keeping one entry makes it the one to remove.
  fs::create_directory_symlink(activity / "precious", folder / "1000");
  agent::prune_entries(inside::open(folder).value(), 1);
  // symlink_status looks at the link itself. A plain exists would follow it and report false for a
  // link that was left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "1000")));
  EXPECT_EQ(read_whole(activity / "precious/keep.txt"), "keep");
}

// Makes `depth` folders "d" one inside the other below `top`, each holding a
// file and every hundredth a link to `outside`; reached by descriptor, as the
// chain's path is far longer than a path may be.
void make_chain(const fs::path& top, int depth, const fs::path& outside) {
  fs::create_directories(top);
  Fd at(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // ASSERT macros leave the function with a bare return, so this helper has to return void.
  ASSERT_TRUE(at);
  for (int level = 0; level < depth; ++level) {
    Fd file(::openat(at.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(file);
    // Level 0 gets a link too, so even a chain of depth 1 holds one; a depth of 3000 gives 30
    // links, at levels 0, 100 and so on up to 2900.
    if (level % 100 == 0) {
      ASSERT_EQ(::symlinkat(outside.c_str(), at.get(), "out"), 0);
    }
    ASSERT_EQ(::mkdirat(at.get(), "d", 0755), 0);
    // openat runs on the current folder's descriptor before the assignment replaces it, which is
    // how each step goes one level down without a path.
    at = Fd(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at);
  }
}

// The descriptors this process has open now.
std::size_t open_descriptors() {
  // The count includes the descriptor the iterator itself opens to list the folder, so it is one
  // higher than before the call.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A snapshot made into a deep chain of folders by something in the activity
// is removed whole however deep it goes, holding a few descriptors: at a
// descriptor limit far below the chain's depth nothing of it is left, and
// nothing a link in it points to is touched.
TEST(PruneEntries, ADeepChainGoesWithAFewDescriptors) {
  struct Case {
    const char* name;
    int depth;
  };
  const Case cases[] = {{"one folder", 1}, {"3,000 folders deep", 3000}};
  for (const Case& c : cases) {
    Activity activity;
    const auto folder = activity / ".orvane/undo";
    activity.write("precious/keep.txt", "keep");
    make_chain(folder / "1", c.depth, activity / "precious");
    // Stamp 2 outranks stamp 1, so keeping one entry condemns the whole chain.
    fs::create_directories(folder / "2");
    const auto held = inside::open(folder);
    ASSERT_TRUE(held) << held.error();

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. With 32
    // descriptors to spare, a removal holding one open per level would run out long before level
    // 3000.
    lowered.rlim_cur = open_descriptors() + 32;
    // Makes sure the lowered limit really is far below 3000; in a process with many open files the
    // test would prove nothing.
    ASSERT_LT(lowered.rlim_cur, 1024u);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    agent::prune_entries(*held, 1);
    // The limit applies to the whole process, so it is put back before the checks below open files
    // and before other tests run.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "1"))) << c.name;
    EXPECT_TRUE(fs::is_directory(folder / "2")) << c.name;
    EXPECT_EQ(read_whole(activity / "precious/keep.txt"), "keep") << c.name;
  }
}

TEST(UndoLatest, PicksTheGreatestStampAmongFolders) {
  Activity activity;
  fs::create_directories(activity / ".orvane/undo");
  // The folder is opened once, and each later call has to see the entries added since.
  const auto undo = inside::open(activity / ".orvane/undo");
  ASSERT_TRUE(undo) << undo.error();
  EXPECT_EQ(agent::undo_latest(*undo), std::nullopt);
  fs::create_directories(activity / ".orvane/undo/notes");
  // A name without digits has stamp 0 but still counts as a snapshot when it is the only folder.
  EXPECT_EQ(agent::undo_latest(*undo), "notes");
  fs::create_directories(activity / ".orvane/undo/999");
  fs::create_directories(activity / ".orvane/undo/1000");
  activity.write(".orvane/undo/5000", "a plain file is no snapshot");
  fs::create_directories(activity / "elsewhere");
  // 9000 and the plain file 5000 both have greater stamps than any real folder here, so picking
  // either would show that the entry's type was not checked.
  fs::create_directory_symlink(activity / "elsewhere", activity / ".orvane/undo/9000");
  // 1000 beats 999 as a number, although "999" is greater as text.
  EXPECT_EQ(agent::undo_latest(*undo), "1000");
}

// Gives each test its own activity and agent state. undo() acts for the id "a1", the same id the
// busy test marks, and on success holds the number of entries handled.
class AgentUndo : public ::testing::Test {
 protected:
  Activity activity;
  agent::AgentState state;
  Result<std::size_t> undo() { return agent::agent_undo(state, "a1", activity.folder().string()); }
};

TEST_F(AgentUndo, RestoresTheNewestSnapshotThenTheOneBefore) {
  // Request 1 changes app.txt; request 2 changes it again and creates new.txt.
  activity.write("app.txt", "v0");
  // snapshot_before copies the file as it is at that moment, so it has to run before the write it
  // protects: 999 holds v0 and 1000 holds v1.
  activity::snapshot_before(undo_dir(activity, "999"), activity.folder(), activity / "app.txt");
  activity.write("app.txt", "v1");
  activity::snapshot_before(undo_dir(activity, "1000"), activity.folder(), activity / "app.txt");
  activity.write("app.txt", "v2");
  // new.txt doesn't exist yet, so the snapshot records its absence, and undoing means deleting it.
  activity::snapshot_before(undo_dir(activity, "1000"), activity.folder(), activity / "sub/new.txt");
  activity.write("sub/new.txt", "created");

  auto count = undo();
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(read_whole(activity / "app.txt"), "v1");
  EXPECT_FALSE(fs::exists(activity / "sub/new.txt"));
  // The used snapshot has to go, or the next undo would pick 1000 again and never reach 999.
  EXPECT_FALSE(fs::exists(undo_dir(activity, "1000")));

  count = undo();
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(read_whole(activity / "app.txt"), "v0");

  // Both snapshots are used up, so the third call answers an error rather than a count of 0.
  count = undo();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "되돌릴 변경이 없어요");
}

TEST_F(AgentUndo, RefusalsChangeNothing) {
  activity.write("app.txt", "now");
  // The snapshot is complete and could be restored, so only the refusal under test can keep
  // app.txt at "now".
  fs::create_directories(undo_dir(activity, "7"));
  activity.write(".orvane/undo/7/0", "old");
  activity.write(".orvane/undo/7/manifest.json", R"({"files":[{"path":"app.txt","existed":true,"backup":"0"}]})");

  state.insert_busy("a1");
  auto count = undo();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "AI가 작업 중이에요. 끝난 뒤에 되돌려 주세요.");
  // Cleared first, so that the next refusal comes from the folder and not from the busy mark.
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
  // Backup 1 and the entry for other.txt are valid. If undo merely skipped the bad entry,
  // other.txt would become "old other".
  activity.write(".orvane/undo/7/1", "old other");
  // Besides paths that lead elsewhere, "00" and "1 " are refused: a name that merely reads as a
  // number is not enough, it must have the exact form the snapshot code writes.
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
  // The manifest names backup 0 but no such file is written, so the copy fails with the system's
  // own text after the entry's path.
  activity.write(".orvane/undo/7/manifest.json", R"({"files":[{"path":"app.txt","existed":true,"backup":"0"}]})");
  auto count = undo();
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "app.txt: No such file or directory");
  EXPECT_TRUE(fs::exists(undo_dir(activity, "7")));
}

TEST_F(AgentUndo, AnEntryOutsideTheFolderStopsWithResolvesText) {
  activity.write(".orvane/undo/7/0", "evil");
  // The backup is valid here; it is the target path that climbs out, and "../x" would land beside
  // the activity folder.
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
  // The link points to a file inside the activity, so checking that the target stays inside would
  // not catch it; the backup has to be opened without following links.
  fs::create_symlink(activity / "secret.txt", undo_dir(activity, "7") / "0");
  activity.write(".orvane/undo/7/manifest.json", R"({"files":[{"path":"app.txt","existed":true,"backup":"0"}]})");
  EXPECT_FALSE(undo());
  EXPECT_EQ(read_whole(activity / "app.txt"), "now");
}

// A command of the activity can grow a backup past anything the snapshot
// keeps (a sparse file costs nothing on disk): it is refused with its length,
// never read whole, and nothing is restored from it.
TEST_F(AgentUndo, ABackupPastTheLargestCopyIsRefusedUnread) {
  activity.write("app.txt", "now");
  fs::create_directories(undo_dir(activity, "7"));
  activity.write(".orvane/undo/7/0", "old");
  const std::uint64_t longer = activity::kLargestBackup + 1;
  // resize_file extends the three bytes of "old" with a hole, one byte past the limit, without
  // writing that much data.
  fs::resize_file(undo_dir(activity, "7") / "0", longer);
  activity.write(".orvane/undo/7/manifest.json", R"({"files":[{"path":"app.txt","existed":true,"backup":"0"}]})");
  auto count = undo();
  ASSERT_FALSE(count);
  EXPECT_NE(count.error().find(std::to_string(longer) + " bytes, more than the"), std::string::npos) << count.error();
  EXPECT_EQ(read_whole(activity / "app.txt"), "now");
}

// One undo uses up one snapshot even when it has nothing to restore: 6 is removed with a count of
// 0, and 5 waits for the next call.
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
  // The cases share one activity, so the three writes below reset the file, the backup and the
  // manifest on each pass.
  for (const auto& test : cases) {
    activity.write("app.txt", "now");
    activity.write(".orvane/undo/7/0", "old");
    activity.write(".orvane/undo/7/manifest.json", test.text);
    auto count = undo();
    ASSERT_FALSE(count) << test.name;
    // Only the start and the end of the message are compared, as the text in the parentheses
    // differs with the kind of damage.
    EXPECT_TRUE(count.error().starts_with("undo snapshot 7: manifest.json cannot be read (")) << count.error();
    EXPECT_TRUE(count.error().ends_with("); nothing was restored and the snapshot was kept")) << count.error();
    EXPECT_EQ(read_whole(activity / "app.txt"), "now") << test.name;
    EXPECT_EQ(read_whole(activity / ".orvane/undo/7/0"), "old") << test.name;

    // A later change in the same snapshot leaves the backups it names alone.
    activity::snapshot_before(undo_dir(activity, "7"), activity.folder(), activity / "app.txt");
    // Backups are numbered from 0, so starting a new manifest here would overwrite backup 0 with
    // "now" and lose "old".
    EXPECT_EQ(read_whole(activity / ".orvane/undo/7/0"), "old") << test.name;
    EXPECT_EQ(read_whole(activity / ".orvane/undo/7/manifest.json"), test.text) << test.name;
  }
}

// The folder is already there when the snapshot is taken. Undo succeeds but must not delete it,
// unlike a file recorded as absent, such as sub/new.txt above.
TEST_F(AgentUndo, AFolderRecordedAsCreatedIsLeftAlone) {
  fs::create_directories(activity / "folder");
  activity::snapshot_before(undo_dir(activity, "5"), activity.folder(), activity / "folder");
  auto count = undo();
  ASSERT_TRUE(count) << count.error();
  EXPECT_TRUE(fs::is_directory(activity / "folder"));
}

}  // namespace
}  // namespace orvane
