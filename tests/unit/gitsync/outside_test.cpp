// The repository is the activity folder's own `.git` folder: a `.git` file
// or link, a git folder whose parts or work tree lie elsewhere, a link at
// `info/exclude` and links planted in the export folder never make a step
// read, write, commit or push outside.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "gitsync/gitsync.h"
#include "support.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::read_whole;
using gitsync_test::Workspace;
namespace fs = std::filesystem;

// No server is started for this address, so the tests judge the steps by their answers and by what
// they leave on disk.
constexpr const char* url = "http://127.0.0.1:1/git/team.git";

// A private project outside the workspace, with one commit on main.
struct Outside {
  fs::path folder;
  std::string main;

  // The branch name is given explicitly so that the later HEAD check does not depend on the
  // machine's git settings. The commit id is kept as the value main must still have at the end.
  explicit Outside(const Workspace& workspace) : folder(workspace.root() / "private") {
    fs::create_directories(folder);
    git(folder, {"init", "-q", "-b", "main"});
    std::ofstream(folder / "secret.txt") << "secret\n";
    git(folder, {"add", "-A"});
    git(folder, {"commit", "-q", "-m", "private"});
    main = git(folder, {"rev-parse", "main"});
  }
  // Nothing of the outside project changed: main, index, remotes, HEAD.
  void expect_untouched(const std::string& name) const {
    EXPECT_EQ(git(folder, {"rev-parse", "main"}), main) << name;
    // The project starts without a remote, so a single line here means a step added one.
    EXPECT_EQ(git(folder, {"remote"}), "") << name;
    EXPECT_EQ(git(folder, {"symbolic-ref", "HEAD"}), "refs/heads/main") << name;
    // Empty output rules out staged changes, edits and new untracked files in one check.
    EXPECT_EQ(git(folder, {"status", "--porcelain"}), "") << name;
    // Needs its own check because git status does not report files inside the .git folder.
    EXPECT_FALSE(fs::exists(folder / ".git" / "orvane-role")) << name;
  }
};

TEST(OwnGitFolder, ForeignGitFoldersAreNeverUsed) {
  struct Case {
    std::string name;
    // Runs once both folders exist, since the planted file or link needs the outside path.
    void (*plant)(const Workspace&, const Outside&);
  };
  const Case cases[] = {
      {"a gitdir file",
       [](const Workspace& workspace, const Outside& outside) {
         // Git reads a .git file of this form as a pointer to the real git folder, so following it
         // would lead straight into the private project.
         workspace.write(".git", "gitdir: " + (outside.folder / ".git").string() + "\n");
       }},
      {"a link to the outside git folder",
       [](const Workspace& workspace, const Outside& outside) {
         fs::create_directory_symlink(outside.folder / ".git", workspace / ".git");
       }},
      {"a link to the outside work tree",
       [](const Workspace& workspace, const Outside& outside) {
         fs::create_directory_symlink(outside.folder, workspace / ".git");
       }},
      {"a real folder whose common folder is outside",
       [](const Workspace& workspace, const Outside& outside) {
         // HEAD is local, so the folder looks like a repository, but commondir makes git take
         // objects, refs and config from the outside folder.
         workspace.write(".git/HEAD", "ref: refs/heads/main\n");
         workspace.write(".git/commondir", (outside.folder / ".git").string() + "\n");
       }},
      {"a real folder whose work tree is outside",
       [](const Workspace& workspace, const Outside& outside) {
         // Here the git folder is entirely the workspace's own; only the setting points away. A
         // check of where .git lies would pass, while staging would pick up the private files.
         git(workspace.folder(), {"init", "-q", "-b", "main"});
         git(workspace.folder(), {"config", "core.worktree", outside.folder.string()});
       }},
  };
  for (const Case& c : cases) {
    Workspace workspace;
    Outside outside(workspace);
    // Gives the leader's save something to commit, so that a refusal cannot be mistaken for having
    // nothing to do.
    workspace.write("mine.txt", "mine\n");
    c.plant(workspace, outside);

    auto opened = open(workspace.folder(), url);
    ASSERT_FALSE(opened) << c.name;
    // The text before the colon names the step: open reports "init", while open_existing below
    // uses the word passed to it.
    EXPECT_EQ(opened.error(), "init: " + std::string(not_own_git_folder)) << c.name;
    auto existing = open_existing(workspace.folder(), "open");
    ASSERT_FALSE(existing) << c.name;
    EXPECT_EQ(existing.error(), "open: " + std::string(not_own_git_folder)) << c.name;
    // Must be empty, not the outside project's commit, which a followed link would give.
    EXPECT_EQ(folder_head(workspace.folder()), std::nullopt) << c.name;

    // The leader's pass: opens, saves and pushes every few seconds.
    LeaderStep step{.folder = workspace.folder(), .url = url, .mode = SaveMode::now()};
    auto saved = leader_step(step);
    EXPECT_FALSE(saved) << c.name;
    // Both an error and a plain false are accepted; only an answer of true, meaning the address
    // was changed, fails the check.
    EXPECT_FALSE(retarget(workspace.folder(), "http://127.0.0.1:1/git/other.git").value_or(true)) << c.name;
    outside.expect_untouched(c.name);
    EXPECT_FALSE(fs::exists(outside.folder / ".gitignore")) << c.name;
  }
}

TEST(OwnGitFolder, ExcludeIsNeverWrittenThroughALink) {
  struct Case {
    std::string name;
    bool folder;   // `info` itself linked, else `info/exclude`
    bool refused;  // the open fails; else the link is replaced by the block
  };
  const Case cases[] = {
      {"exclude as a link to a file", false, false},
      {"info as a link to a folder", true, true},
  };
  for (const Case& c : cases) {
    Workspace workspace;
    git(workspace.folder(), {"init", "-q", "-b", "main"});
    const fs::path outside = workspace.root() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "exclude") << "theirs\n";
    // Removes whatever git init put there, so both cases start from an empty info folder.
    fs::remove_all(workspace / ".git/info");
    fs::create_directories(workspace / ".git/info");
    if (c.folder) {
      // The folder has to go again, because a link cannot be created under a name that is taken.
      fs::remove_all(workspace / ".git/info");
      fs::create_directory_symlink(outside, workspace / ".git/info");
    } else {
      fs::create_symlink(outside / "exclude", workspace / ".git/info/exclude");
    }
    auto opened = open(workspace.folder(), url);
    if (c.refused) {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_TRUE(opened.error().starts_with("init: .git/info: a link")) << c.name << ": " << opened.error();
    } else {
      ASSERT_TRUE(opened) << c.name << ": " << opened.error();
      EXPECT_FALSE(fs::is_symlink(workspace / ".git/info/exclude")) << c.name;
      // Compares the whole file, so a copy of the outside text carried over into the new one would
      // fail too.
      EXPECT_EQ(read_whole(workspace / ".git/info/exclude"), std::string(exclude_marker) + "\n" + std::string(ignore_text))
          << c.name;
    }
    EXPECT_EQ(read_whole(outside / "exclude"), "theirs\n") << c.name;
    // Exactly one entry may remain. This catches a temporary or lock file left beside exclude,
    // which comparing its text would miss.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << c.name;
  }
}

// A pipe holds nothing: it is removed before libgit2 could wait on it, and
// the block is written in its place.
TEST(OwnGitFolder, ExcludeAsAFifoIsReplacedWithoutWaiting) {
  Workspace workspace;
  git(workspace.folder(), {"init", "-q", "-b", "main"});
  fs::create_directories(workspace / ".git/info");
  // mkfifo fails if the name exists, and git init may have put a file there. Removing a missing
  // file is harmless.
  fs::remove(workspace / ".git/info/exclude");
  // Opening a pipe for reading blocks until a writer appears, so a regression here would show as a
  // hanging test rather than a failed one.
  ASSERT_EQ(::mkfifo((workspace / ".git/info/exclude").c_str(), 0644), 0);
  auto opened = open(workspace.folder(), url);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(fs::is_regular_file(workspace / ".git/info/exclude"));
  EXPECT_NE(read_whole(workspace / ".git/info/exclude").find(exclude_marker), std::string::npos);
}

// A backup exported after a link was planted in its export folder.
struct Exported {
  Workspace workspace;
  std::string name;
  fs::path target;
  fs::path outside;

  // Uses EXPECT because the fatal ASSERT macros return from the function and cannot be used in a
  // constructor.
  Exported() {
    git(workspace.folder(), {"init", "-q", "-b", "main"});
    workspace.write("a.txt", "a\n");
    git(workspace.folder(), {"add", "-A"});
    git(workspace.folder(), {"commit", "-q", "-m", "base"});
    // Written after the commit, so the backup holds something main does not. Its folder src is
    // also the name the first case replaces with a link.
    workspace.write("src/b.txt", "mine\n");
    auto repository = open_existing(workspace.folder(), "open");
    EXPECT_TRUE(repository) << repository.error();
    git_oid main{};
    git_oid_fromstr(&main, git(workspace.folder(), {"rev-parse", "main"}).c_str());
    auto made = backup_as(repository->get(), main, "kept");
    EXPECT_TRUE(made && *made);
    // Strips the three leading parts, so refs/orvane/backup/x gives x, the form export_folder and
    // export_backup take.
    name = git(workspace.folder(), {"for-each-ref", "--format=%(refname:lstrip=3)", "refs/orvane/backup/"});
    // The activity id must match the one passed to export_backup in the test, or the link would be
    // planted where nothing is exported.
    target = export_folder("a1", name);
    outside = workspace.root() / "outside";
    fs::create_directories(outside);
  }
};

TEST(ExportBackup, LinksPlantedInTheExportFolderAreNotFollowed) {
  struct Case {
    std::string name;
    void (*plant)(const Exported&);
  };
  const Case cases[] = {
      {"a folder of the backup as a link",
       [](const Exported& e) {
         // The export folder is real and only src is linked, so writing src/b.txt through it would
         // create outside/b.txt.
         fs::create_directories(e.target);
         fs::create_directory_symlink(e.outside, e.target / "src");
       }},
      {"the export folder as a link",
       [](const Exported& e) {
         // Only the parent is created, since the link itself takes the place of the export folder.
         fs::create_directories(e.target.parent_path());
         fs::create_directory_symlink(e.outside, e.target);
       }},
      {"the activity's folder of backups as a link",
       [](const Exported& e) {
         // One level higher again: the link stands where the folder holding this activity's
         // exports belongs, so even creating the export folder would happen outside.
         fs::create_directories(e.target.parent_path().parent_path());
         fs::create_directory_symlink(e.outside, e.target.parent_path());
       }},
  };
  for (const Case& c : cases) {
    Exported exported;
    c.plant(exported);
    auto answer = export_backup(exported.workspace.folder(), "a1", exported.name);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_TRUE(answer.error().starts_with("export: ")) << c.name << ": " << answer.error();
    // The folder began empty, so a single file or folder written before the error was noticed
    // fails this check.
    EXPECT_TRUE(fs::is_empty(exported.outside)) << c.name;
  }
}

}  // namespace
}  // namespace orvane::gitsync
