// apply_patch on real files: every kind of section, the refusals, and a
// failure part-way that puts every file back.
#include <unistd.h>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "change_support.h"
#include "activity/snapshot.h"
#include "agent/tools/edit.h"
#include "agent/tools/list.h"
#include "agent/tools/patch.h"
#include "agent/tools/search.h"
#include "agent/tools/undo.h"
#include "agent/tools/write.h"
#include "support/undo_manifest.h"
#include "util/process.h"

namespace orvane::agent {
namespace {

using agent_tools_test::outcome;
using agent_tools_test::Activity;
using agent_tools_test::read_whole;
namespace fs = std::filesystem;

// What one patch did: its answer, and the activity's tree just before and just after it. A test
// compares the two maps to show that a refused or failed patch left no trace.
struct Applied {
  // The tool's answer on success, or its error behind "ERROR ".
  std::string text;
  // Folders have entries too, so a folder made and left behind shows up as a difference. The
  // program's own `.orvane` has none, so a recorded snapshot does not disturb the comparison.
  std::map<std::string, std::string> before;
  std::map<std::string, std::string> after;
};

// Uses `.orvane/undo/1` as the snapshot folder, where the tests look afterwards for the manifest
// and the backups. A second call on the same activity adds to the same snapshot.
Applied patch_and_look(const Activity& activity, const std::string& patch) {
  Applied applied;
  applied.before = agent_tools_test::tree_hashes(activity);
  applied.text = outcome(apply_patch(activity.folder(), patch, activity / ".orvane/undo/1"));
  applied.after = agent_tools_test::tree_hashes(activity);
  return applied;
}

// One patch with an update, an add, a delete and a move, followed from the answer to the files on
// disk and to the order of the undo manifest.
TEST(ApplyPatch, EverySectionKind) {
  Activity activity;
  activity.write("src/a.ts", "one\ntwo\nthree\n");
  activity.write("old.ts", "gone\n");
  activity.write("from.txt", "m1\r\nm2\r\n");
  const Applied applied = patch_and_look(activity,
                                "*** Begin Patch\n"
                                "*** Update File: src/a.ts\n"
                                "@@\n"
                                " one\n"
                                "-two\n"
                                "+2   \n"
                                "+2b\n"
                                "*** Add File: src/new/b.ts\n"
                                "+first\n"
                                "second\n"
                                "*** Delete File: old.ts\n"
                                "*** Update File: from.txt\n"
                                "*** Move to: dir/to.txt\n"
                                "@@\n"
                                "-m2\n"
                                "+M2\n"
                                "*** End Patch\n");
  // The counts leave out context: 2 and 2b are added and two is removed, giving +2 and −1. A move
  // is reported as two steps, the removal of the source and then the move itself.
  EXPECT_EQ(applied.text,
            "Applied patch: updated src/a.ts (+2 \u22121); added src/new/b.ts (2 lines); deleted old.ts; "
            "deleted from.txt; moved from.txt \u2192 dir/to.txt (+1 \u22121)");
  // The hunk says "+2   ", but trailing blanks of added lines are dropped before they reach the
  // file.
  EXPECT_EQ(read_whole(activity / "src/a.ts"), "one\n2\n2b\nthree\n");
  EXPECT_EQ(read_whole(activity / "src/new/b.ts"), "first\nsecond\n");
  EXPECT_FALSE(fs::exists(activity / "old.ts"));
  EXPECT_FALSE(fs::exists(activity / "from.txt"));
  // The hunk was written with plain \n; the moved file keeps the \r\n of its source.
  EXPECT_EQ(read_whole(activity / "dir/to.txt"), "m1\r\nM2\r\n");
  // No copy of a removed file stays behind.
  EXPECT_EQ(applied.after.size(), 6u) << "src, src/a.ts, src/new, src/new/b.ts, dir, dir/to.txt";

  const activity::Manifest recorded = test_support::undo_manifest(activity / ".orvane/undo/1");
  std::vector<std::string> paths;
  for (const activity::SnapFile& file : recorded.files) paths.push_back(file.path);
  // Files are recorded in the order of the sections. For a move the target comes before the
  // source, although the answer names the deletion first.
  EXPECT_EQ(paths, (std::vector<std::string>{"src/a.ts", "src/new/b.ts", "old.ts", "dir/to.txt", "from.txt"}));
}

// Every section is checked before the first file is changed, so an error in a late section also
// stops the earlier, valid ones. Each case runs on a fresh activity and expects the same tree
// afterwards.
TEST(ApplyPatch, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::string patch;
    std::string expected;
  };
  // Adds are checked against the files as they are before the patch, so deleting a.txt first does
  // not make room for adding it. Two spellings of one path count as one file: ./a.txt collides
  // with a.txt, and the message keeps the spelling of the patch. In the third-hunk case a.txt and
  // n.txt come first and are fine, and the first two hunks fit b.txt; still nothing may be
  // written, and the message shows four of the hunk's five old lines.
  const std::vector<Case> cases = {
      {"add over an existing file", "*** Add File: a.txt\n+x\n",
       "ERROR a.txt: already exists (use *** Update File: to change it)"},
      {"add over a folder", "*** Add File: dir\n+x\n", "ERROR dir: already exists (use *** Update File: to change it)"},
      {"delete then add the same path", "*** Delete File: a.txt\n*** Add File: a.txt\n+x\n",
       "ERROR a.txt: already exists (use *** Update File: to change it)"},
      {"delete of a missing file", "*** Delete File: nope.txt\n", "ERROR nope.txt: not a file"},
      {"delete of a folder", "*** Delete File: dir\n", "ERROR dir: not a file"},
      {"update of a folder", "*** Update File: dir\n@@\n+x\n", "ERROR dir: is a folder (use list_files)"},
      {"update of a missing file", "*** Update File: nope.txt\n@@\n+x\n", "ERROR nope.txt: No such file or directory"},
      {"update outside", "*** Update File: ../x.txt\n@@\n+x\n", "ERROR ../x.txt: outside the activity folder"},
      {"move outside", "*** Update File: a.txt\n*** Move to: ../x.txt\n", "ERROR ../x.txt: outside the activity folder"},
      {"unmatched third hunk",
       "*** Update File: a.txt\n@@\n-a1\n+A1\n*** Add File: n.txt\n+n\n*** Update File: b.txt\n@@\n b1\n-b2\n+B2\n"
       "@@\n b3\n-b4\n+B4\n@@\n b5\n-nothing like this\n+x\n b6\n b7\n b8\n",
       "ERROR b.txt: apply_patch: hunk 3 does not match the file (copy the context lines exactly from read_file):\n"
       "  b5\n  nothing like this\n  b6\n  b7"},
      {"two updates of one file",
       "*** Update File: a.txt\n@@\n-a1\n+A1\n*** Update File: ./a.txt\n@@\n-a2\n+A2\n",
       "ERROR apply_patch: ./a.txt is already changed by an earlier section of this patch; give each file one "
       "*** Update File: section holding all of its hunks"},
      {"update of a file an earlier section moved onto",
       "*** Update File: a.txt\n*** Move to: b.txt\n*** Update File: b.txt\n@@\n-b1\n+B1\n",
       "ERROR apply_patch: b.txt is already changed by an earlier section of this patch; give each file one "
       "*** Update File: section holding all of its hunks"},
      {"update of a file an earlier section moved away",
       "*** Update File: a.txt\n*** Move to: c.txt\n*** Update File: a.txt\n@@\n-a1\n+A1\n",
       "ERROR apply_patch: a.txt is already changed by an earlier section of this patch; give each file one "
       "*** Update File: section holding all of its hunks"},
      {"file that is not UTF-8", "*** Update File: latin1.txt\n@@\n-caf\uFFFD\n+cafe\n",
       "ERROR latin1.txt: not valid UTF-8 text, and patching would replace its invalid bytes by U+FFFD; change it "
       "with edit_file, which keeps the bytes it does not replace"},
      {"grammar error", "*** Update File: a.txt\n@@\n?x\n",
       "ERROR apply_patch: a hunk line must start with ' ', '+' or '-': ?x"},
  };
  for (const Case& c : cases) {
    Activity activity;
    activity.write("a.txt", "a1\na2\n");
    activity.write("b.txt", "b1\nb2\nb3\nb4\nb5\nb6\nb7\nb8\n");
    // A single byte E9 is no complete UTF-8 sequence. The hunk for this file already holds U+FFFD,
    // so it would fit the text after replacement; the refusal has to come from the bytes of the
    // file.
    activity.write("latin1.txt", "caf\xe9\n");
    fs::create_directories(activity / "dir");
    const Applied applied = patch_and_look(activity, c.patch);
    EXPECT_EQ(applied.text, c.expected) << c.name;
    EXPECT_EQ(applied.after, applied.before) << c.name;
    EXPECT_FALSE(fs::exists(activity / ".orvane/undo/1")) << c.name << ": nothing recorded before a refusal";
  }
}

// The section that fails stands last, so an update, a delete, an add into new folders and a move
// have all been carried out when the patch stops, and each has to be reversed.
TEST(ApplyPatch, FailureWhileApplyingPutsEveryFileBack) {
  Activity activity;
  activity.write("a.txt", "a1\na2\n");
  activity.write("gone.txt", "keep me\n");
  activity.write("from.txt", "m\n");
  // With f being a file, f/x.txt does not exist and passes the check for adds. The failure comes
  // only when the patch tries to write it, which gets the test past the checks and into the
  // applying steps.
  activity.write("f", "I am a file, not a folder\n");
  fs::permissions(activity / "gone.txt", fs::perms(0640));
  const Applied applied = patch_and_look(activity,
                                "*** Begin Patch\n"
                                "*** Update File: a.txt\n@@\n-a1\n+A1\n"
                                "*** Delete File: gone.txt\n"
                                "*** Add File: made/deep/n.txt\n+n\n"
                                "*** Update File: from.txt\n*** Move to: to.txt\n"
                                "*** Add File: f/x.txt\n+x\n"
                                "*** End Patch");
  EXPECT_EQ(applied.text,
            "ERROR f/x.txt: Not a directory\napply_patch: nothing was applied; every file is as it was before the "
            "patch.");
  // Equal trees also mean that made and made/deep are gone again and that to.txt was not left
  // beside from.txt.
  EXPECT_EQ(applied.after, applied.before);
  EXPECT_EQ(read_whole(activity / "gone.txt"), "keep me\n");
}

// The snapshot lists every file of the patch before the first one changes;
// after a stop, it lists only what the steps reached, as a patch that had
// recorded each file just before changing it would.
TEST(ApplyPatch, AStoppedPatchLeavesTheSnapshotOfTheFilesItReached) {
  Activity activity;
  activity.write("a.txt", "a1\n");
  activity.write("b.txt", "b1\n");
  activity.write("f", "a file, not a folder\n");
  // The first step rewrites a.txt, the second fails because f is a file, and the third never
  // starts. That leaves a.txt as the one file reached.
  const Applied applied = patch_and_look(activity,
                                         "*** Update File: a.txt\n@@\n-a1\n+A1\n"
                                         "*** Add File: f/x.txt\n+x\n"
                                         "*** Update File: b.txt\n@@\n-b1\n+B1\n");
  EXPECT_EQ(applied.text,
            "ERROR f/x.txt: Not a directory\napply_patch: nothing was applied; every file is as it was before the "
            "patch.");
  EXPECT_EQ(applied.after, applied.before);
  const activity::Manifest recorded = test_support::undo_manifest(activity / ".orvane/undo/1");
  // The entry for a.txt stays although its content was put back.
  ASSERT_EQ(recorded.files.size(), 1u);
  EXPECT_EQ(recorded.files[0].path, "a.txt");
  EXPECT_TRUE(recorded.files[0].existed);
  // The backup holds the bytes from before the patch, so undoing this snapshot would write back
  // what a.txt already contains.
  EXPECT_EQ(read_whole(activity / ".orvane/undo/1/0"), "a1\n");
  EXPECT_FALSE(fs::exists(activity / ".orvane/undo/1/1")) << "a backup of a file no step reached stayed";

  // A patch that stops at its first step adds nothing to the snapshot.
  const Applied first = patch_and_look(activity, "*** Add File: f/y.txt\n+y\n*** Update File: b.txt\n@@\n-b1\n+B1\n");
  EXPECT_TRUE(first.text.starts_with("ERROR f/y.txt: Not a directory")) << first.text;
  // The one entry is a.txt from the patch before, as both patches use the same snapshot folder.
  // The failed one must neither add to it nor clear it.
  EXPECT_EQ(test_support::undo_manifest(activity / ".orvane/undo/1").files.size(), 1u);
}

// Moves with and without hunks, onto a new name, onto an existing file and onto the source itself.
TEST(ApplyPatch, MovesWriteTheTargetBeforeRemovingTheSource) {
  struct Case {
    const char* name;
    std::string patch;
    std::string expected;
    std::map<std::string, std::string> files;  // what the folder holds afterwards
  };
  // a.txt holds one \n and one \r\n. A move without hunks still splits and joins the text, so both
  // endings become \r\n although the counts say +0 and −0. Unlike an add, a move may overwrite an
  // existing target. When ./a.txt names the source itself, removing the source would delete the
  // result, so the answer has no "deleted" part.
  const std::vector<Case> cases = {
      {"rename without hunks rewrites line endings", "*** Update File: a.txt\n*** Move to: b.txt\n",
       "Applied patch: deleted a.txt; moved a.txt \u2192 b.txt (+0 \u22120)", {{"b.txt", "x\r\ny\r\n"}}},
      {"target overwritten", "*** Update File: a.txt\n*** Move to: c.txt\n",
       "Applied patch: deleted a.txt; moved a.txt \u2192 c.txt (+0 \u22120)", {{"c.txt", "x\r\ny\r\n"}}},
      {"move onto itself removes nothing", "*** Update File: a.txt\n*** Move to: ./a.txt\n@@\n-x\n+X\n",
       "Applied patch: moved a.txt \u2192 ./a.txt (+1 \u22121)", {{"a.txt", "X\r\ny\r\n"}, {"c.txt", "old c\n"}}},
  };
  for (const Case& c : cases) {
    Activity activity;
    activity.write("a.txt", "x\ny\r\n");
    // The setup depends on the name of the case: a renamed first case would get a c.txt that its
    // expected files do not list.
    if (std::string(c.name) != "rename without hunks rewrites line endings") activity.write("c.txt", "old c\n");
    EXPECT_EQ(outcome(apply_patch(activity.folder(), c.patch, activity / ".orvane/undo/1")), c.expected) << c.name;
    std::map<std::string, std::string> files;
    // The whole top level is compared, so a source that was not removed fails the test as much as
    // a wrong target. `.orvane` is left out because the snapshot of the move lies there.
    for (const auto& entry : fs::directory_iterator(activity.folder())) {
      if (entry.path().filename() != ".orvane") files[entry.path().filename().string()] = read_whole(entry.path());
    }
    EXPECT_EQ(files, c.files) << c.name;
  }
}

// A file's content, an Update section of it, and the content expected after.
struct UpdateCase {
  const char* name;
  std::string file;
  // Starts behind the "*** Update File:" line, which the tests put in front.
  std::string section;
  std::string expected_file;
};

TEST(ApplyPatch, EdgesOfUpdates) {
  const std::vector<UpdateCase> cases = {
      {"without markers", "a\nb\n", "@@\n-a\n+A\n", "A\nb\n"},
      {"mixed endings become crlf", "a\nb\r\n", "@@\n-a\n+A\n", "A\r\nb\r\n"},
      {"no final newline stays so", "a\nb", "@@\n-b\n+B\n", "a\nB"},
      {"removing every line leaves an empty file", "a\nb\n", "@@\n-a\n-b\n", ""},
      {"added lines lose trailing blanks", "a\n", "@@\n a\n+b   \n", "a\nb\n"},
      {"blank line before end patch is empty context", "a\n\nb\n", "@@\n-a\n+A\n\n", "A\n\nb\n"},
  };
  for (const UpdateCase& c : cases) {
    Activity activity;
    activity.write("f.txt", c.file);
    const auto result = apply_patch(activity.folder(), "*** Update File: f.txt\n" + c.section, activity / ".orvane/u");
    // The streamed error is evaluated only when the check fails, that is, when there is an error
    // to read.
    EXPECT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(read_whole(activity / "f.txt"), c.expected_file) << c.name;
  }
}

// A changed file is rewritten in place: the same file (a hard link to it
// sees the change), its permission bits kept, nothing of a longer old
// content left after the new one; and a later failure puts back its bytes.
TEST(ApplyPatch, RewritesKeepTheFileAndLeaveNoOldTail) {
  // The lengths matter in both directions. Going from 37 bytes to 2 needs the file cut, or the old
  // tail would stay behind x; going from 2 to 37 needs the cut when the old bytes are put back.
  const std::vector<UpdateCase> cases = {
      {"shorter", "a long first line\na long second line\n", "@@\n-a long first line\n-a long second line\n+x\n",
       "x\n"},
      {"longer", "x\n", "@@\n-x\n+a long first line\n+a long second line\n",
       "a long first line\na long second line\n"},
      {"as long", "abc\n", "@@\n-abc\n+xyz\n", "xyz\n"},
  };
  for (const UpdateCase& c : cases) {
    // Each case runs once to success and once with a later section that fails, so the rewrite and
    // the way back are held to the same rules.
    for (const bool fails_later : {false, true}) {
      Activity activity;
      activity.write("f.txt", c.file);
      fs::permissions(activity / "f.txt", fs::perms(0640));
      activity.write("blocker", "a file, not a folder\n");
      // Both names lead to one file. Writing a new file and renaming it over f.txt would leave
      // twin.txt with the old content, which the check on twin.txt would show.
      fs::create_hard_link(activity / "f.txt", activity / "twin.txt");
      // The path passes the checks, as nothing exists there, and fails when it is written because
      // blocker is a file. By then f.txt has been rewritten.
      const std::string later = fails_later ? "*** Add File: blocker/x.txt\n+x\n" : "";
      const auto result =
          apply_patch(activity.folder(), "*** Update File: f.txt\n" + c.section + later, activity / ".orvane/u");
      const std::string name = std::string(c.name) + (fails_later ? ", then a failure" : "");
      EXPECT_EQ(static_cast<bool>(result), !fails_later) << name;
      const std::string expected = fails_later ? c.file : c.expected_file;
      EXPECT_EQ(read_whole(activity / "f.txt"), expected) << name;
      EXPECT_EQ(read_whole(activity / "twin.txt"), expected) << name << ": the file was replaced, not rewritten";
      // Replacing the file by a newly made one could lose these bits, on the rewrite as well as on
      // the way back.
      EXPECT_EQ(fs::status(activity / "f.txt").permissions(), fs::perms(0640)) << name;
    }
  }
}

// Paths into a folder the patch makes are told apart from paths that exist,
// whichever comes first.
TEST(ApplyPatch, PathsIntoAFolderYetToBeMade) {
  struct Case {
    const char* name;
    std::string patch;
    std::string expected;
  };
  // An update into a folder still to be made is refused like one of a missing file. The last two
  // cases use a folder that exists: a first add into it must not make the patch take old/b.txt for
  // missing, neither for an update, which has to work, nor for an add, which has to be refused.
  const std::vector<Case> cases = {
      {"several adds into one new folder",
       "*** Add File: new/deep/a.txt\n+a\n*** Add File: new/b.txt\n+b\n*** Add File: new/deep/c.txt\n+c\n",
       "Applied patch: added new/deep/a.txt (1 lines); added new/b.txt (1 lines); added new/deep/c.txt (1 lines)"},
      {"an update into the new folder", "*** Add File: new/a.txt\n+a\n*** Update File: new/b.txt\n@@\n-b\n+B\n",
       "ERROR new/b.txt: No such file or directory"},
      {"an update beside an add", "*** Add File: old/a.txt\n+a\n*** Update File: old/b.txt\n@@\n-b\n+B\n",
       "Applied patch: added old/a.txt (1 lines); updated old/b.txt (+1 \u22121)"},
      {"an add over a file after an add into its folder",
       "*** Add File: old/a.txt\n+a\n*** Add File: old/b.txt\n+b\n",
       "ERROR old/b.txt: already exists (use *** Update File: to change it)"},
  };
  for (const Case& c : cases) {
    Activity activity;
    // Present in every case, also in those that use new/, so old/ is the folder that exists and
    // new/ the one that does not.
    activity.write("old/b.txt", "b\n");
    EXPECT_EQ(outcome(apply_patch(activity.folder(), c.patch, activity / ".orvane/u")), c.expected) << c.name;
  }
}

// In an add section the plus sign is optional: a line without it is content as it stands, so
// "-minus" keeps its minus and "  lead" its blanks.
TEST(ApplyPatch, AddWithoutPlusSignsAndEmptyAdd) {
  Activity activity;
  auto result = apply_patch(activity.folder(), "*** Add File: a.txt\n  lead\n-minus\n*** Add File: e.txt\n",
                            activity / ".orvane/u");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Applied patch: added a.txt (2 lines); added e.txt (0 lines)");
  EXPECT_EQ(read_whole(activity / "a.txt"), "  lead\n-minus\n");
  // An add without lines is reported as 0 lines, yet the file gets a single newline and is not
  // empty.
  EXPECT_EQ(read_whole(activity / "e.txt"), "\n");
}

// Deleting a name that is a link removes the link, never the file it leads to.
TEST(ApplyPatch, DeletingALinkRemovesTheLinkItself) {
  Activity activity;
  activity.write("target.txt", "kept\n");
  activity.write("sub/other.txt", "kept too\n");
  fs::create_symlink("target.txt", activity / "link.txt");
  fs::create_symlink("../target.txt", activity / "sub/up.txt");
  // The second path has a "." in the middle, and its link leads out of its folder. The path may be
  // tidied, but its last name must not be resolved, or target.txt would be deleted in place of the
  // link.
  EXPECT_EQ(outcome(apply_patch(activity.folder(), "*** Delete File: link.txt\n*** Delete File: sub/./up.txt\n",
                                activity / ".orvane/undo/1")),
            "Applied patch: deleted link.txt; deleted sub/./up.txt");
  // symlink_status looks at the name itself. A plain exists() follows the link and would also
  // report a link as gone if its target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(activity / "link.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(activity / "sub/up.txt")));
  EXPECT_EQ(read_whole(activity / "target.txt"), "kept\n");
}

// A process id that was in use and no longer is: a child that has ended and
// been reaped.
long gone_pid() {
  process::Command command;
  command.argv = {"true"};
  command.stdout_mode = process::Stdio::null;
  command.stderr_mode = process::Stdio::null;
  auto child = process::spawn(command);
  EXPECT_TRUE(child) << child.error();
  // An ASSERT_ macro cannot be used in a function that returns a value, so a failed start gives 0,
  // which the caller refuses.
  if (!child) return 0;
  const long pid = child->pid();
  // Until it is waited for, an ended child stays as a zombie and its id still counts as in use.
  // Only after this does the id belong to no process.
  EXPECT_TRUE(child->wait());
  return pid;
}

// A patch killed part-way leaves its deleted files under hidden names: the
// listing and search never show them, and the next patch or undo of the
// folder removes those of processes that are gone (never a live one's).
TEST(ApplyPatch, LeftoversOfAKilledPatchAreHiddenThenRemoved) {
  Activity activity;
  activity.write("keep.txt", "keep\n");
  const long gone = gone_pid();
  ASSERT_GT(gone, 0);
  const std::string dead_top = patch_leftover_name("old.txt", gone, 0);
  // A leftover below the top folder, so a cleanup that looked at the top level alone would miss
  // it.
  const std::string dead_deep = "src/" + patch_leftover_name("x.ts", gone, 3);
  // Carries the id of this test's own process, which is running, so the file must be taken for a
  // patch still at work.
  const std::string alive = patch_leftover_name("busy.txt", ::getpid(), 0);
  for (const std::string& name : {dead_top, dead_deep, alive}) activity.write(name, "needle\n");
  // Hidden and ending in ".removed", but not built by patch_leftover_name: an ordinary file, which
  // has to stay visible and must not be removed.
  activity.write(".plain.removed", "needle\n");

  // src/ is listed although the one file in it is a hidden leftover; the folder itself is not
  // hidden.
  EXPECT_EQ(outcome(list_files(activity.folder(), ".")), ".plain.removed\nkeep.txt\nsrc/");
  // All four files contain the word, so leftovers that were not skipped would appear here as
  // further hits.
  EXPECT_EQ(outcome(search_files(activity.folder(), "needle", ".", std::nullopt)), ".plain.removed:1: needle");

  // The patch has nothing to do with the leftovers: a change anywhere in the activity sets off the
  // cleanup.
  EXPECT_EQ(outcome(apply_patch(activity.folder(), "*** Add File: new.txt\n+n\n", activity / ".orvane/undo/1")),
            "Applied patch: added new.txt (1 lines)");
  EXPECT_FALSE(fs::exists(activity / dead_top));
  EXPECT_FALSE(fs::exists(activity / dead_deep));
  EXPECT_TRUE(fs::exists(activity / alive));
  EXPECT_TRUE(fs::exists(activity / ".plain.removed"));

  // The patch has already removed this file, so it is put back to show that undo cleans up by
  // itself.
  activity.write(dead_top, "again\n");
  AgentState state;
  ASSERT_TRUE(agent_undo(state, "a1", activity.folder().string()));
  EXPECT_FALSE(fs::exists(activity / dead_top));
  EXPECT_TRUE(fs::exists(activity / alive));
}

// A change killed after it made its snapshot folder and before the first
// manifest was written (nothing had changed yet) leaves a folder of copies
// nothing lists: the next change of the folder removes it, and only such
// folders, never its own snapshot, one with a manifest or a link.
TEST(ApplyPatch, ASnapshotFolderLeftWithoutManifestIsRemovedByTheNextChange) {
  struct Case {
    const char* name;
    std::function<void(const Activity&)> arrange;  // makes `.orvane/undo/5`
    // Whether the next change has to remove `.orvane/undo/5`.
    bool removed;
  } cases[] = {
      {"copies without a manifest",
       [](const Activity& activity) {
         activity.write(".orvane/undo/5/0", "old 0");
         activity.write(".orvane/undo/5/1", "old 1");
       },
       true},
      {"a manifest not yet in place",
       [](const Activity& activity) {
         activity.write(".orvane/undo/5/0", "old 0");
         // The manifest under its temporary name does not count, so the folder is still one
         // without a manifest.
         activity.write(".orvane/undo/5/manifest.json.tmp", R"({"files":[)");
       },
       true},
      {"an empty folder", [](const Activity& activity) { fs::create_directories(activity / ".orvane/undo/5"); },
       true},
      {"a snapshot with its manifest",
       [](const Activity& activity) {
         activity.write(".orvane/undo/5/0", "old 0");
         // With a manifest the folder is a snapshot that undo can use, so it has to stay whatever
         // its age.
         activity.write(".orvane/undo/5/manifest.json",
                        R"({"files":[{"path":"a.txt","existed":true,"backup":"0"}]})");
       },
       false},
      {"a link to a folder without a manifest",
       [](const Activity& activity) {
         // The folder behind the link has a copy and no manifest, as in the first case. A cleanup
         // that followed the link would find just what it removes.
         activity.write("elsewhere/0", "kept");
         fs::create_directories(activity / ".orvane/undo");
         fs::create_directory_symlink(activity / "elsewhere", activity / ".orvane/undo/5");
       },
       false},
  };
  for (const auto& item : cases) {
    Activity activity;
    activity.write("a.txt", "one\n");
    item.arrange(activity);
    // The change uses snapshot 9, so folder 5 belongs to some earlier change.
    EXPECT_EQ(outcome(apply_patch(activity.folder(), "*** Update File: a.txt\n@@\n-one\n+two\n",
                                  activity / ".orvane/undo/9")),
              "Applied patch: updated a.txt (+1 −1)")
        << item.name;
    // Asks for the name itself, so the case with the link checks that the link is still there and
    // not merely the folder behind it.
    EXPECT_EQ(fs::exists(fs::symlink_status(activity / ".orvane/undo/5")), !item.removed) << item.name;
    EXPECT_TRUE(fs::exists(activity / ".orvane/undo/9/manifest.json")) << item.name;
    EXPECT_TRUE(fs::exists(activity / "elsewhere/0") || !fs::exists(activity / "elsewhere")) << item.name;
  }

  // The call's own snapshot, made by an earlier call of the same request
  // that recorded nothing, stays and records this change.
  Activity activity;
  activity.write("a.txt", "one\n");
  // This folder has no manifest either and would be removed if it were not the one this call is
  // about to use.
  activity.write(".orvane/undo/9/0", "stale");
  EXPECT_EQ(outcome(apply_patch(activity.folder(), "*** Update File: a.txt\n@@\n-one\n+two\n",
                                activity / ".orvane/undo/9")),
            "Applied patch: updated a.txt (+1 −1)");
  EXPECT_EQ(test_support::undo_manifest(activity / ".orvane/undo/9").files.size(), 1u);
  // The stale copy has to be overwritten: the manifest now names a.txt, and an undo that found the
  // old bytes would put the wrong content into it.
  EXPECT_EQ(read_whole(activity / ".orvane/undo/9/0"), "one\n");
}

// The same on the other changing tools: write_file and edit_file.
TEST(ApplyPatch, WriteAndEditRemoveSnapshotFoldersLeftWithoutManifest) {
  for (const char* tool : {"write_file", "edit_file"}) {
    Activity activity;
    activity.write("a.txt", "one\n");
    activity.write(".orvane/undo/5/0", "old 0");
    const fs::path snapshot = activity / ".orvane/undo/9";
    // Both ways end in the same content: one writes the whole text, the other replaces one by two
    // and leaves the newline, so a single check on a.txt serves both.
    auto done = std::string(tool) == "write_file" ? write_file(activity.folder(), "a.txt", "two\n", snapshot)
                                                  : edit_file(activity.folder(), "a.txt", "one", "two", false, snapshot);
    ASSERT_TRUE(done) << tool << ": " << done.error();
    EXPECT_FALSE(fs::exists(activity / ".orvane/undo/5")) << tool;
    EXPECT_EQ(read_whole(activity / "a.txt"), "two\n") << tool;
  }
}

}  // namespace
}  // namespace orvane::agent
