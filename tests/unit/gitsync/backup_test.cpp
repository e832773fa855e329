// Backups on real repositories made with the git command line: when
// backup_as keeps something and what, the pruning of references, the
// listing, the export (also of a tree holding ".."), remove_added, reset_to
// and retarget. Each destructive step is checked to lose nothing.
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

#include "gitsync/gitsync.h"
#include "support.h"
#include "util/walltime.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::read_whole;
using gitsync_test::sparse_file;
using gitsync_test::Workspace;
namespace fs = std::filesystem;

// An activity folder with one commit on main ("base": a.txt, .gitignore).
struct Folder {
  // Declared first, so it is destroyed last: the repository handle inside the folder is released
  // while the workspace still exists.
  Workspace workspace;
  Repository repository;
  std::string base;

  // The git command line builds the repository before the first reopen(), because open_existing
  // needs one to be there. `base` keeps main's hash so that a test can tell later whether main
  // moved.
  Folder() {
    git(workspace.folder(), {"init", "-q", "-b", "main"});
    workspace.write(".gitignore", "node_modules/\n");
    workspace.write("a.txt", "a\n");
    git(workspace.folder(), {"add", "-A"});
    git(workspace.folder(), {"commit", "-q", "-m", "base"});
    base = git(workspace.folder(), {"rev-parse", "main"});
    reopen();
  }
  // Replaces the handle after the git command line has changed the repository behind its back. A
  // failed open is a nonfatal failure and keeps the former handle, since a fatal assertion cannot
  // be used on the way out of a constructor.
  void reopen() {
    auto opened = open_existing(workspace.folder(), "open");
    EXPECT_TRUE(opened) << opened.error();
    if (opened) repository = std::move(*opened);
  }
  // Lets git resolve the revision, so branch names and full hashes both work, then parses the 40
  // hex digits into the binary id the library calls take.
  git_oid id(const std::string& revision) const {
    git_oid found{};
    EXPECT_EQ(git_oid_fromstr(&found, git(workspace.folder(), {"rev-parse", revision}).c_str()), 0) << revision;
    return found;
  }
  // A commit on a side branch from main, holding `file` with `content`.
  std::string commit_elsewhere(const std::string& file, const std::string& content) {
    // The commit is made in a clone beside the folder, so the folder's own files, index and main
    // stay as they are. A clone takes over commits alone: uncommitted files in the folder do not
    // reach the target.
    const fs::path other = workspace.root() / "other-clone";
    git(workspace.root(), {"clone", "-q", workspace.folder().string(), other.string()});
    std::ofstream(other / file) << content;
    git(other, {"add", "-A"});
    git(other, {"commit", "-q", "-m", "elsewhere"});
    // The fetch brings the objects in and names them refs/heads/target. The refspec has no leading
    // plus, so a second call on the same folder would be refused unless its commit descended from
    // the first.
    git(workspace.folder(), {"fetch", "-q", other.string(), "main:refs/heads/target"});
    fs::remove_all(other);
    return git(workspace.folder(), {"rev-parse", "target"});
  }
  // for-each-ref sorts by name, so names of equal digit count come out oldest first; RecordBackup
  // relies on that for front().
  std::vector<std::string> backup_refs() const {
    const std::string text = git(workspace.folder(), {"for-each-ref", "--format=%(refname)", "refs/orvane/backup/"});
    std::vector<std::string> names;
    // The last line may come without a newline: for "x\ny", the first pass takes 0 to 1, the
    // second finds no newline and ends at 3, and start becomes 4, which ends the loop. Empty text
    // gives an empty list, not one empty name.
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      names.push_back(text.substr(start, end - start));
    }
    return names;
  }
};

TEST(BackupAs, WhatCountsAsALoss) {
  struct Case {
    std::string name;
    std::function<void(Folder&)> arrange;  // may move main or add files
    bool target_is_main;                   // else a commit with b.txt "b\n" on top of base
    std::string expected;                  // "none", "main", "commit"
  };
  const Case cases[] = {
      {"clean, main is the target", [](Folder&) {}, true, "none"},
      {"clean, main is an ancestor", [](Folder&) {}, false, "none"},
      {"untracked file the target has alike", [](Folder& f) { f.workspace.write("b.txt", "b\n"); }, false, "none"},
      {"untracked file the target has otherwise", [](Folder& f) { f.workspace.write("b.txt", "B\n"); }, false, "commit"},
      {"untracked file the target lacks", [](Folder& f) { f.workspace.write("new.txt", "n"); }, true, "commit"},
      {"changed tracked file", [](Folder& f) { f.workspace.write("a.txt", "changed\n"); }, true, "commit"},
      {"deleted tracked file", [](Folder& f) { fs::remove(f.workspace / "a.txt"); }, true, "commit"},
      {"default ignore file", [](Folder& f) {
         // Taking .gitignore out of the index and committing leaves main without it, so the file
         // written next is untracked. Its text equals ignore_text, and such a file does not count
         // as the student's work.
         git(f.workspace.folder(), {"rm", "-q", "--cached", ".gitignore"});
         git(f.workspace.folder(), {"commit", "-q", "-m", "no ignore file"});
         f.workspace.write(".gitignore", std::string(ignore_text));
       }, true, "none"},
      {"ignore file with an extra line", [](Folder& f) {
         // The same arrangement with one line more: the text now differs from the default, so
         // losing it would lose something and a commit is expected.
         git(f.workspace.folder(), {"rm", "-q", "--cached", ".gitignore"});
         git(f.workspace.folder(), {"commit", "-q", "-m", "no ignore file"});
         f.workspace.write(".gitignore", std::string(ignore_text) + "extra/\n");
       }, true, "commit"},
      {"only a 60 MB file", [](Folder& f) { sparse_file(f.workspace / "big.bin", 60'000'000); }, true, "none"},
      {"ignored files", [](Folder& f) { f.workspace.write("node_modules/x.js", "x"); }, true, "none"},
  };
  for (const auto& one : cases) {
    Folder folder;
    // Made before arrange() runs, because the clone branches from main: a main moved by arrange()
    // would otherwise become part of the target's history.
    const std::string target_hex = one.target_is_main ? std::string() : folder.commit_elsewhere("b.txt", "b\n");
    one.arrange(folder);
    folder.reopen();
    const std::string main_before = git(folder.workspace.folder(), {"rev-parse", "main"});
    // Resolved after arrange(), so in the two ignore file cases the target is the new main without
    // .gitignore, not the base commit.
    const git_oid target = one.target_is_main ? folder.id("main") : folder.id(target_hex);
    // The answer has two layers: the result says whether the call worked, and the optional inside
    // it says whether anything had to be kept. An empty optional is a success.
    auto made = backup_as(folder.repository.get(), target, "kept");
    ASSERT_TRUE(made) << one.name << ": " << made.error();
    if (one.expected == "none") {
      EXPECT_FALSE(*made) << one.name;
      EXPECT_TRUE(folder.backup_refs().empty()) << one.name;
      continue;
    }
    ASSERT_TRUE(*made) << one.name;
    ASSERT_EQ(folder.backup_refs().size(), 1u) << one.name;
    EXPECT_EQ(git(folder.workspace.folder(), {"rev-parse", folder.backup_refs()[0]}), to_hex(**made)) << one.name;
    // Subject, author and parents in one line. The single parent must be main as it was before the
    // call, so the backup holds the uncommitted files on top of the history they belong to.
    EXPECT_EQ(git(folder.workspace.folder(), {"log", "-1", "--format=%s|%an <%ae>|%P", to_hex(**made)}),
              "kept|Orvane <orvane@localhost>|" + main_before)
        << one.name;
    // The staging for the backup leaves nothing staged.
    EXPECT_EQ(git(folder.workspace.folder(), {"diff", "--cached", "--name-only"}), "") << one.name;
  }
}

// Both sides grow from base, so neither contains the other. The folder itself is clean after the
// commit, which leaves main's own commit as the one thing to keep, and the reference can point
// straight at it.
TEST(BackupAs, MainWithCommitsTheTargetLacksIsRecordedItself) {
  Folder folder;
  const std::string target = folder.commit_elsewhere("b.txt", "b\n");
  folder.workspace.write("mine.txt", "m\n");
  git(folder.workspace.folder(), {"add", "mine.txt"});
  git(folder.workspace.folder(), {"commit", "-q", "-m", "mine"});
  const std::string main = git(folder.workspace.folder(), {"rev-parse", "main"});
  // count-objects reports the loose objects. The same answer after the call shows that no new
  // commit, tree or blob was written for this backup.
  const std::string objects_before = git(folder.workspace.folder(), {"count-objects"});
  auto made = backup_as(folder.repository.get(), folder.id(target), "kept");
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(*made);
  EXPECT_EQ(to_hex(**made), main);
  ASSERT_EQ(folder.backup_refs().size(), 1u);
  EXPECT_EQ(git(folder.workspace.folder(), {"rev-parse", folder.backup_refs()[0]}), main);
  EXPECT_EQ(git(folder.workspace.folder(), {"count-objects"}), objects_before);
}

TEST(RecordBackup, KeepsTwentyAndOneAMillisecond) {
  Folder folder;
  const git_oid main = folder.id("main");
  // Twenty older references, then the 21st recording deletes the oldest.
  for (int i = 0; i < 20; ++i)
    git(folder.workspace.folder(), {"update-ref", "refs/orvane/backup/" + std::to_string(1000000000000LL + i), "main"});
  // The new name is the present time in milliseconds, larger than the twenty made by hand
  // (1000000000000 to 1000000000019). With 21 present the smallest goes, so the list starts at
  // 1000000000001.
  ASSERT_TRUE(record_backup(folder.repository.get(), main));
  auto refs = folder.backup_refs();
  ASSERT_EQ(refs.size(), 20u);
  EXPECT_EQ(refs.front(), "refs/orvane/backup/1000000000001");

  // Two recordings within one millisecond share one reference, the second's.
  git(folder.workspace.folder(), {"commit", "-q", "--allow-empty", "-m", "second"});
  // A different commit from `main`, so the shared reference shows which of the two recordings it
  // holds.
  const git_oid second = folder.id("main");
  bool seen_same_millisecond = false;
  // Whether two recordings share a millisecond is up to the clock, so the pair is tried up to 200
  // times. Each try first deletes the references, or the count below would include those of
  // earlier tries.
  for (int attempt = 0; attempt < 200 && !seen_same_millisecond; ++attempt) {
    for (const auto& name : folder.backup_refs()) git(folder.workspace.folder(), {"update-ref", "-d", name});
    const auto before = walltime::unix_millis();
    ASSERT_TRUE(record_backup(folder.repository.get(), main));
    ASSERT_TRUE(record_backup(folder.repository.get(), second));
    // The clock read before the first recording and after the second encloses both. Equal readings
    // mean both names came from the same millisecond; otherwise the try proves nothing and is
    // repeated.
    if (walltime::unix_millis() != before) continue;
    seen_same_millisecond = true;
    refs = folder.backup_refs();
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(git(folder.workspace.folder(), {"rev-parse", refs[0]}), to_hex(second));
  }
  // Skipped rather than failed: a slow machine may never produce the case.
  if (!seen_same_millisecond) GTEST_SKIP() << "no two recordings fell into one millisecond";
}

TEST(ListBackups, NewestFirstWithTheirFiles) {
  Folder folder;
  folder.workspace.write("a.txt", "changed\n");
  folder.workspace.write("n/new.txt", "n\n");
  // Two names the program's own recording would not produce: one that is no number, and one with a
  // sign and leading zeros. The listing must cope with both and still show them.
  git(folder.workspace.folder(), {"update-ref", "refs/orvane/backup/x", "main"});
  git(folder.workspace.folder(), {"update-ref", "refs/orvane/backup/+0000000000005", "main"});
  // The spaces and the newline around the message are there to be trimmed: the listing is expected
  // to answer "Local changes".
  auto made = backup_as(folder.repository.get(), folder.id("main"), "  Local changes\n");
  ASSERT_TRUE(made && *made);
  auto listed = list_backups(folder.workspace.folder());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  // The nine characters cover the opening brace, the key and the quote that starts its value, so
  // this pins `name` as the first key and as a string.
  EXPECT_EQ(dump_json(to_json((*listed)[0])).substr(0, 9), R"({"name":")");
  EXPECT_EQ((*listed)[0].message, "Local changes");
  // Counted against the backup's parent: a.txt changed and n/new.txt added. The unchanged
  // .gitignore is not counted.
  EXPECT_EQ((*listed)[0].files, 2u);
  EXPECT_EQ((*listed)[0].at_ms, std::stoull((*listed)[0].name));
  EXPECT_EQ((*listed)[1].name, "+0000000000005");
  EXPECT_EQ((*listed)[1].at_ms, 5u);
  EXPECT_EQ((*listed)[1].files, 2u);  // a commit without parent: every file of it
  // Last because its time is 0. Sorting by the text of the names, newest first, would have put "x"
  // at the top, since letters sort after digits.
  EXPECT_EQ((*listed)[2].name, "x");
  EXPECT_EQ((*listed)[2].at_ms, 0u);

  // A path that does not exist is an error, not an empty list.
  EXPECT_EQ(list_backups(folder.workspace.root() / "elsewhere").error(), "작업 폴더가 아니에요");
}

TEST(ExportBackup, TreeWithDotDotWritesNothingOutside) {
  Folder folder;
  const fs::path repo = folder.workspace.folder();
  // A tree holding "../evil.txt" can only be made literally.
  const std::string blob = git(repo, {"rev-parse", "main:a.txt"});
  const fs::path tree_file = folder.workspace.root() / "tree.bin";
  {
    auto raw = [](const std::string& hex) {
      std::string bytes;
      // Two hex digits make one byte: "1f" becomes 31. Tree objects hold ids as 20 raw bytes, not
      // as 40 digits.
      for (std::size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      return bytes;
    };
    // One tree entry is the mode, a space, the name, a zero byte and the raw id. The unnamed
    // stream closes at the end of the statement, so the file is complete before hash-object reads
    // it.
    std::ofstream(tree_file, std::ios::binary) << std::string("100644 evil.txt") + '\0' + raw(blob);
    const std::string inner = git(repo, {"hash-object", "-w", "-t", "tree", "--literally", tree_file.string()});
    // The same file is overwritten with the outer tree. Its entries stand in git's order, ".."
    // before "good.txt", and the first one points at the tree holding evil.txt.
    std::ofstream(tree_file, std::ios::binary) << std::string("40000 ..") + '\0' + raw(inner) +
                                                      std::string("100644 good.txt") + '\0' + raw(blob);
  }
  const std::string outer = git(repo, {"hash-object", "-w", "-t", "tree", "--literally", tree_file.string()});
  const std::string commit = git(repo, {"commit-tree", outer, "-m", "from the remote"});
  git(repo, {"update-ref", "refs/orvane/backup/1700000000000", commit});

  auto exported = export_backup(repo, "a1", "1700000000000");
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(*exported, export_folder("a1", "1700000000000"));
  EXPECT_EQ(read_whole(*exported / "good.txt"), "a\n");
  // Where "../evil.txt" would land if the name were simply joined to the export folder. The
  // harmless good.txt beside it is still exported.
  EXPECT_FALSE(fs::exists(exported->parent_path() / "evil.txt"));
  std::size_t files = 0;
  // Looks through the whole workspace too, in case the file was written relative to some other
  // folder. The count afterwards shows that the walk visited something.
  for (const auto& entry : fs::recursive_directory_iterator(folder.workspace.root())) {
    if (entry.path().filename() == "evil.txt") ADD_FAILURE() << "written: " << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0u);
}

TEST(ExportBackup, LinkAtAFileNameIsReplacedNotFollowed) {
  Folder folder;
  folder.workspace.write("a.txt", "mine\n");
  auto made = backup_as(folder.repository.get(), folder.id("main"), "kept");
  ASSERT_TRUE(made && *made);
  const std::string name = folder.backup_refs()[0].substr(std::string(backup_prefix).size());
  const fs::path target = export_folder("a1", name);
  const fs::path victim = folder.workspace.root() / "victim.txt";
  std::ofstream(victim) << "untouched";
  // The destination exists before the export, with a link where a.txt belongs. Writing through it
  // would overwrite victim.txt, so the export has to remove the link and create a file of its own.
  fs::create_directories(target);
  fs::create_symlink(victim, target / "a.txt");
  auto exported = export_backup(folder.workspace.folder(), "a1", name);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_FALSE(fs::is_symlink(target / "a.txt"));
  EXPECT_EQ(read_whole(target / "a.txt"), "mine\n");
  EXPECT_EQ(read_whole(victim), "untouched");
}

TEST(RemoveAdded, DeletesUntrackedFilesAndTheirEmptyFolders) {
  Folder folder;
  Workspace& workspace = folder.workspace;
  workspace.write("a/b/c.txt", "c");
  workspace.write("keep/tracked.txt", "t");
  // Only keep/tracked.txt is staged, which leaves a/b/c.txt untracked for the removal to find.
  git(workspace.folder(), {"add", "keep/tracked.txt"});
  git(workspace.folder(), {"commit", "-q", "-m", "keep"});
  workspace.write("keep/new.txt", "n");
  workspace.write("node_modules/x.js", "x");
  sparse_file(workspace / "big.bin", 60'000'000);
  const fs::path outside = workspace.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "o.txt") << "o";
  // An untracked link to a folder outside. It stays in place, and o.txt behind it must survive, so
  // the removal may not walk through links.
  fs::create_directory_symlink(outside, workspace / "link");

  ASSERT_TRUE(remove_added(folder.repository.get()));
  // With c.txt gone, b is empty and then a is empty, so both go. The folder `keep` stays because
  // its tracked file is still in it.
  EXPECT_FALSE(fs::exists(workspace / "a"));
  EXPECT_FALSE(fs::exists(workspace / "keep/new.txt"));
  EXPECT_TRUE(fs::exists(workspace / "keep/tracked.txt"));
  EXPECT_TRUE(fs::exists(workspace / "node_modules/x.js"));
  EXPECT_TRUE(fs::exists(workspace / "big.bin"));
  EXPECT_TRUE(fs::is_symlink(workspace / "link"));
  EXPECT_EQ(read_whole(outside / "o.txt"), "o");
}

// The repository has no commit and its one file is untracked, so removing it leaves nothing but
// .git. Climbing up to delete emptied folders must stop below the work tree itself.
TEST(RemoveAdded, NeverRemovesTheWorkTree) {
  Workspace workspace;
  git(workspace.folder(), {"init", "-q"});
  workspace.write("only.txt", "o");
  auto repository = open_existing(workspace.folder(), "open");
  ASSERT_TRUE(repository);
  ASSERT_TRUE(remove_added(repository->get()));
  EXPECT_FALSE(fs::exists(workspace / "only.txt"));
  EXPECT_TRUE(fs::is_directory(workspace.folder()));
}

TEST(ResetTo, CleanFolderBehindTheTarget) {
  Folder folder;
  const std::string target = folder.commit_elsewhere("b.txt", "b\n");
  // Opening adds the exclude block, which ignores .venv as well.
  ASSERT_TRUE(open(folder.workspace.folder(), "http://127.0.0.1:1/x.git"));
  folder.workspace.write("node_modules/m/index.js", "m");
  folder.workspace.write(".venv/bin/python", "p");
  folder.workspace.write("b.txt", "b\n");  // untracked, as the target has it
  sparse_file(folder.workspace / "big.bin", 60'000'000);
  auto reset = reset_to(folder.repository.get(), folder.id(target));
  ASSERT_TRUE(reset) << reset.error();
  // Nothing needs keeping: main is an ancestor of the target, b.txt has the target's content, and
  // the rest is ignored or too large to be kept.
  EXPECT_FALSE(reset->backup);
  EXPECT_TRUE(reset->plain_links.empty());
  EXPECT_EQ(git(folder.workspace.folder(), {"rev-parse", "main"}), target);
  EXPECT_EQ(read_whole(folder.workspace / "b.txt"), "b\n");
  EXPECT_TRUE(fs::exists(folder.workspace / "node_modules/m/index.js"));
  EXPECT_TRUE(fs::exists(folder.workspace / ".venv/bin/python"));
  EXPECT_TRUE(fs::exists(folder.workspace / "big.bin"));
  // big.bin is the one line left: b.txt is now tracked and equal to the commit, and both ignored
  // folders stay out of the status.
  EXPECT_EQ(git(folder.workspace.folder(), {"status", "--porcelain"}), "?? big.bin");
}

// A link of the target commit that would lead out of the folder, once
// checked out, is checked out as a plain file holding the link's text, and
// answered; main and the index still become the commit. Links that stay
// inside are made as links.
TEST(ResetTo, LinksThatLeadOutAreCheckedOutAsPlainFiles) {
  struct Case {
    const char* name;
    const char* link;
    // A target is followed from the folder its link stands in, through other links of the same
    // tree. From deep/er, "../../../x" climbs to deep, to the top, then above it. "../deep/er"
    // from deep reaches the top and comes down again, so it stays. "top/.." looks harmless as
    // text, but top is the top folder itself, and one step up leaves it. Two links pointing at
    // each other never arrive anywhere and count as leading out.
    const char* target;
    bool leads_out;
  } cases[] = {
      {"absolute", "public/leak", "/etc", true},
      {"climbs out", "up", "..", true},
      {"climbs out from below", "deep/er/up", "../../../x", true},
      {"climbs and comes back", "deep/back", "../deep/er", false},
      {"a sibling folder", "public/inside", "../src", false},
      {"to the top, which stays", "top", ".", false},
      {"through a link to the top, then up", "escape", "top/..", true},
      {"through a link that leads out", "via", "public/leak/passwd", true},
      {"a loop of links", "loop1", "loop2", true},
      {"the loop's other end", "loop2", "loop1", true},
      {"a name the tree lacks, then back", "ghost", "nothing/../src", false},
  };
  Folder folder;
  const fs::path other = folder.workspace.root() / "links-clone";
  git(folder.workspace.root(), {"clone", "-q", folder.workspace.folder().string(), other.string()});
  fs::create_directories(other / "public");
  fs::create_directories(other / "deep/er");
  fs::create_directories(other / "src");
  std::ofstream(other / "src/app.js") << "app\n";
  std::ofstream(other / "deep/er/file.txt") << "deep\n";
  // Creating a link does not check its target, so the missing names and the loop can be made like
  // the others.
  for (const auto& item : cases) fs::create_symlink(item.target, other / item.link);
  git(other, {"add", "-A"});
  git(other, {"commit", "-q", "-m", "links"});
  git(folder.workspace.folder(), {"fetch", "-q", other.string(), "main:refs/heads/target"});
  const std::string target = git(folder.workspace.folder(), {"rev-parse", "target"});

  auto reset = reset_to(folder.repository.get(), folder.id(target));
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(git(folder.workspace.folder(), {"rev-parse", "main"}), target);
  // Compared with main, the index shows no difference even for links placed as plain files: the
  // replacement concerns the work tree alone.
  EXPECT_EQ(git(folder.workspace.folder(), {"diff", "--cached", "--name-only", "main"}), "")
      << "the index is the commit's";
  std::vector<std::string> expected;
  for (const auto& item : cases) {
    const fs::path placed = folder.workspace / item.link;
    if (item.leads_out) {
      expected.push_back(item.link);
      EXPECT_FALSE(fs::is_symlink(placed)) << item.name;
      // The bare target, without a newline at the end.
      EXPECT_EQ(read_whole(placed), item.target) << item.name;
    } else {
      // Fatal on purpose: read_symlink throws for anything that is not a link, which would hide
      // the failing case's name.
      ASSERT_TRUE(fs::is_symlink(placed)) << item.name;
      EXPECT_EQ(fs::read_symlink(placed).string(), item.target) << item.name;
    }
  }
  // The order of the answer is not part of what is tested, so both lists are sorted before they
  // are compared.
  std::vector<std::string> answered = reset->plain_links;
  std::sort(answered.begin(), answered.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(answered, expected);
}

TEST(Retarget, EmptyUrlTouchesNothing) {
  Folder folder;
  git(folder.workspace.folder(), {"remote", "add", "origin", "http://old/x.git"});
  ASSERT_TRUE(set_role(folder.repository.get(), "leader"));
  folder.workspace.write("work.txt", "w");
  for (const std::string& url : {std::string(), std::string("http://a/\0b", 11)}) {
    auto moved = retarget(folder.workspace.folder(), url);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), url.empty() ? "remote: cannot set empty URL"
                                         : "remote: data contained a nul byte that could not be represented as a string");
  }
  // The URL has to be refused before the first change. Main, changed and untracked files, the
  // role, the backups and the old origin are therefore looked at one by one.
  EXPECT_EQ(git(folder.workspace.folder(), {"rev-parse", "main"}), folder.base);
  EXPECT_EQ(read_whole(folder.workspace / "a.txt"), "a\n");
  EXPECT_EQ(read_whole(folder.workspace / "work.txt"), "w");
  EXPECT_EQ(read_whole(folder.workspace / ".git/orvane-role"), "leader");
  EXPECT_TRUE(folder.backup_refs().empty());
  EXPECT_EQ(git(folder.workspace.folder(), {"remote", "get-url", "origin"}), "http://old/x.git");

  // become_leader fails at its first step with the same text.
  auto leader = become_leader(folder.workspace.folder(), "", {}, {}, "t");
  ASSERT_FALSE(leader);
  EXPECT_EQ(leader.error(), "remote: cannot set empty URL");
}

// Three situations answer false without an error: no origin to move from, an origin that already
// has this URL, and a folder that does not exist.
TEST(Retarget, NothingToMoveAnswersFalse) {
  Folder folder;
  EXPECT_EQ(retarget(folder.workspace.folder(), "http://new/x.git"), false);  // no origin
  git(folder.workspace.folder(), {"remote", "add", "origin", "http://old/x.git"});
  EXPECT_EQ(retarget(folder.workspace.folder(), "http://old/x.git"), false);
  EXPECT_EQ(retarget(folder.workspace.root() / "none", "http://new/x.git"), false);
  EXPECT_EQ(git(folder.workspace.folder(), {"rev-parse", "main"}), folder.base);
}

TEST(Retarget, MovesTheFolderKeepingItsContentAsABackup) {
  Folder folder;
  Workspace& workspace = folder.workspace;
  git(workspace.folder(), {"remote", "add", "origin", "http://old/x.git"});
  // A remote-tracking reference without any server, so the test can see that the move drops what
  // was known of the old remote.
  git(workspace.folder(), {"update-ref", "refs/remotes/origin/main", "main"});
  ASSERT_TRUE(set_role(folder.repository.get(), "follower"));
  workspace.write("a.txt", "changed\n");
  workspace.write("src/new.ts", "n\n");
  workspace.write("node_modules/m.js", "m");
  // One byte more than 50 MiB (50 × 1024 × 1024 = 52428800), the smallest size over the limit:
  // left out of the backup and left in the folder.
  sparse_file(workspace / "big.bin", 52'428'801);
  // Releases the handle first, so that retarget works on the folder without another one open on
  // it.
  folder.repository.reset();

  auto moved = retarget(workspace.folder(), "http://new/y.git");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(*moved);
  EXPECT_FALSE(fs::exists(workspace / "a.txt"));
  EXPECT_FALSE(fs::exists(workspace / "src/new.ts"));
  EXPECT_FALSE(fs::exists(workspace / ".gitignore"));
  EXPECT_TRUE(fs::exists(workspace / "node_modules/m.js"));
  EXPECT_TRUE(fs::exists(workspace / "big.bin"));
  EXPECT_FALSE(fs::exists(workspace / ".git/orvane-role"));
  EXPECT_EQ(git(workspace.folder(), {"symbolic-ref", "HEAD"}), "refs/heads/main");
  // HEAD names main, but main no longer exists: the folder is as before a first commit. The last
  // argument lets git fail here, since rev-parse exits with an error for a missing name.
  EXPECT_EQ(git(workspace.folder(), {"rev-parse", "--verify", "-q", "main"}, true), "");
  EXPECT_EQ(git(workspace.folder(), {"rev-parse", "--verify", "-q", "origin/main"}, true), "");
  EXPECT_EQ(git(workspace.folder(), {"remote", "get-url", "origin"}), "http://new/y.git");
  EXPECT_EQ(git(workspace.folder(), {"ls-files"}), "");

  folder.reopen();
  const auto refs = folder.backup_refs();
  ASSERT_EQ(refs.size(), 1u);
  // Nothing follows the bar, so the backup has no parent: it carries the folder's content but not
  // the old history.
  EXPECT_EQ(git(workspace.folder(), {"log", "-1", "--format=%s|%P", refs[0]}), "팀 이동 전 내용|");
  auto exported = export_backup(workspace.folder(), "a1", refs[0].substr(std::string(backup_prefix).size()));
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(read_whole(*exported / "a.txt"), "changed\n");
  EXPECT_EQ(read_whole(*exported / "src/new.ts"), "n\n");
  // The tracked files left unchanged are in the backup as well, since the move takes them out of
  // the folder too.
  EXPECT_EQ(read_whole(*exported / ".gitignore"), "node_modules/\n");
  EXPECT_FALSE(fs::exists(*exported / "big.bin"));
  EXPECT_FALSE(fs::exists(*exported / "node_modules"));
}

// The first argument is the commit looked for, the last the one whose history is searched. A
// commit contains itself, and an ancestor does not contain its descendant.
TEST(ContainsCommit, EqualDescendantOrNot) {
  Folder folder;
  const git_oid base = folder.id("main");
  const std::string target = folder.commit_elsewhere("b.txt", "b\n");
  EXPECT_TRUE(contains_commit(base, folder.repository.get(), base));
  EXPECT_TRUE(contains_commit(base, folder.repository.get(), folder.id(target)));
  EXPECT_FALSE(contains_commit(folder.id(target), folder.repository.get(), base));
  git_oid unknown{};
  // A well-formed id with no object behind it answers false, as a commit that was never fetched
  // would.
  git_oid_fromstr(&unknown, "1234567890123456789012345678901234567890");
  EXPECT_FALSE(contains_commit(unknown, folder.repository.get(), base));
}

}  // namespace
}  // namespace orvane::gitsync
