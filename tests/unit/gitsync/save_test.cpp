// Staging and saving on real folders against a bare repository reached by
// its path: nested repositories moved aside, the size limit, the fingerprint
// as Python computes it, and the modes of save_in.
#include <git2/sys/odb_backend.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "gitsync/gitsync.h"
#include "support.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::python_fingerprint;
using gitsync_test::read_whole;
using gitsync_test::sparse_file;
using gitsync_test::Workspace;
namespace fs = std::filesystem;

// An activity folder opened on a fresh bare repository beside the workspace.
struct Saving {
  // The remote's path is derived from workspace, so workspace must stay declared before it. The
  // repository comes last and is therefore closed before the folders go.
  Workspace workspace;
  fs::path remote = workspace.root() / "remote.git";
  Repository repository;

  Saving() {
    git(workspace.root(), {"init", "-q", "--bare", "-b", "main", remote.string()});
    auto opened = open(workspace.folder(), remote.string());
    EXPECT_TRUE(opened) << opened.error();
    if (opened) repository = std::move(*opened);
  }
  // The remote is a plain path, so no headers are needed. The empty author leaves the choice of
  // identity to save_in.
  Result<Saved> save(SaveMode mode) {
    return save_in(repository.get(), remote.string(), {}, {}, "Save changes", mode);
  }
  std::vector<std::string> files_in(const std::string& revision) const {
    std::vector<std::string> files;
    const std::string text = git(workspace.folder(), {"ls-tree", "-r", "--name-only", revision});
    // Splits on newlines, with or without one at the end. For "a\nbc" it takes 0 to 1 as "a", then
    // finds no newline from 2, uses the size 4 as the end and takes "bc"; start becomes 5 and the
    // loop stops. Empty output gives an empty list.
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      files.push_back(text.substr(start, end - start));
    }
    return files;
  }
};

// A missing folder means that nothing was moved and gives an empty list. Directory iteration has
// no fixed order, so the names are sorted to let tests address them by index.
std::vector<std::string> nested_names(const Workspace& workspace) {
  std::vector<std::string> names;
  const fs::path folder = workspace / ".git/orvane-nested";
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Stage, NestedRepositoriesAreMovedAndTheirFilesCommitted) {
  Saving saving;
  Workspace& workspace = saving.workspace;
  workspace.write("sub/s.txt", "s\n");
  git(workspace / "sub", {"init", "-q"});
  workspace.write("a/b/c.txt", "c\n");
  // A .git can also be a file that points elsewhere, as in worktrees and submodules. Its target
  // does not exist here, so the move cannot depend on opening the nested repository.
  workspace.write("a/b/.git", "gitdir: /nowhere\n");
  workspace.write("node_modules/x/index.js", "x\n");
  git(workspace / "node_modules/x", {"init", "-q"});
  workspace.write("deep/vendor/.cache/y/.git", "gitdir: /nowhere\n");
  const fs::path outside = workspace.root() / "outside";
  fs::create_directories(outside / "repo");
  git(outside / "repo", {"init", "-q"});
  // The link leads to a folder that holds a real repository. Following it would move a .git that
  // lies outside the activity folder.
  fs::create_directory_symlink(outside, workspace / "link");

  auto saved = saving.save(SaveMode::now());
  ASSERT_TRUE(saved) << saved.error();
  const auto names = nested_names(workspace);
  // Only sub and a/b are moved. The repositories under node_modules, under deep/vendor/.cache and
  // behind the link keep their .git, as the checks below confirm one by one.
  ASSERT_EQ(names.size(), 2u);
  // The name is the nested path with slashes turned into underscores, then a dash and a 13-digit
  // time in milliseconds, so a/b becomes a_b- plus the time.
  EXPECT_TRUE(std::regex_match(names[0], std::regex("a_b-[0-9]{13}"))) << names[0];
  EXPECT_TRUE(std::regex_match(names[1], std::regex("sub-[0-9]{13}"))) << names[1];
  EXPECT_FALSE(fs::exists(workspace / "sub/.git"));
  EXPECT_TRUE(fs::is_directory(workspace / "node_modules/x/.git"));
  EXPECT_TRUE(fs::exists(workspace / "deep/vendor/.cache/y/.git"));
  EXPECT_TRUE(fs::is_directory(outside / "repo/.git"));
  const auto files = saving.files_in("main");
  for (const char* expected : {"sub/s.txt", "a/b/c.txt", ".gitignore", "link"})
    EXPECT_NE(std::find(files.begin(), files.end(), expected), files.end()) << expected;
  // Mode 120000 is git's mode for a symbolic link: the link itself is committed, not the files
  // behind it.
  EXPECT_EQ(git(workspace.folder(), {"ls-tree", "main", "link"}).substr(0, 6), "120000");
}

TEST(Stage, ClashingNestedNamesFailAndTheNextSaveMovesIt) {
  Saving saving;
  Workspace& workspace = saving.workspace;
  workspace.write("a/b/.git", "gitdir: /first\n");
  workspace.write("a/b/f.txt", "f\n");
  // Every name the move could pick in the next half minute is taken.
  const fs::path nested = workspace / ".git/orvane-nested";
  fs::create_directories(nested);
  // Milliseconds since the epoch, the same 13-digit form as the suffix of a moved repository's
  // name. The loop below takes 30,000 consecutive values, so the save has to start its move within
  // that time to hit a clash.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  for (long long ms = now; ms < now + 30'000; ++ms)
    std::ofstream(nested / ("a_b-" + std::to_string(ms))) << "taken";
  auto saved = saving.save(SaveMode::now());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("nested repo " + (workspace / "a/b/.git").string() + ": File exists"))
      << saved.error();
  // The failed move must leave the nested .git in place with its content intact, otherwise the
  // next save would have nothing left to move.
  EXPECT_EQ(read_whole(workspace / "a/b/.git"), "gitdir: /first\n");

  // Removes the folder together with the blocking files, so the next save also has to create it
  // again.
  fs::remove_all(nested);
  saved = saving.save(SaveMode::now());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(fs::exists(workspace / "a/b/.git"));
  ASSERT_EQ(nested_names(workspace).size(), 1u);
  EXPECT_EQ(read_whole(nested / nested_names(workspace)[0]), "gitdir: /first\n");
}

TEST(Stage, SizeLimitIsInclusive) {
  Saving saving;
  // 52,428,800 bytes is 50 × 1024 × 1024. A file of exactly that size is still committed; one byte
  // more leaves it out and lists it in too_large, while the save itself succeeds.
  sparse_file(saving.workspace / "exact.bin", 52'428'800);
  sparse_file(saving.workspace / "over.bin", 52'428'801);
  saving.workspace.write("small.txt", "s");
  auto saved = saving.save(SaveMode::now());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->too_large, std::vector<std::string>{"over.bin"});
  const auto files = saving.files_in("main");
  EXPECT_NE(std::find(files.begin(), files.end(), "exact.bin"), files.end());
  EXPECT_EQ(std::find(files.begin(), files.end(), "over.bin"), files.end());

  // Only the large file changed: nothing counts as changed, it is listed again.
  saved = saving.save(SaveMode::never());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->pending);
  EXPECT_FALSE(saved->commit);
  EXPECT_EQ(saved->too_large, std::vector<std::string>{"over.bin"});
}

TEST(Stage, TrackedFileGrowingPastTheLimitKeepsItsStagedContent) {
  Saving saving;
  saving.workspace.write("grow.bin", "small");
  ASSERT_TRUE(saving.save(SaveMode::now()));
  sparse_file(saving.workspace / "grow.bin", 52'428'801);
  // Gives the save a change of its own beside the oversized one, so it has a reason to commit. The
  // grown file must then keep its earlier blob in that commit, neither updated nor dropped.
  saving.workspace.write("other.txt", "o");
  auto saved = saving.save(SaveMode::now());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->too_large, std::vector<std::string>{"grow.bin"});
  EXPECT_EQ(git(saving.workspace.folder(), {"show", "main:grow.bin"}), "small");
}

TEST(Save, FingerprintIsPythonsHashOfTheStream) {
  Saving saving;
  Workspace& workspace = saving.workspace;
  workspace.write("keep.txt", "k\n");
  workspace.write("gone.txt", "g\n");
  // A committed baseline is needed first, since a deletion or a modification only shows against
  // files that are already tracked.
  ASSERT_TRUE(saving.save(SaveMode::now()));
  workspace.write("keep.txt", "changed\n");
  fs::remove(workspace / "gone.txt");
  workspace.write("new/n.txt", "n\n");

  auto first = saving.save(SaveMode::never());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->pending);
  // WT_DELETED 512, WT_MODIFIED 256, WT_NEW 128; in status (path) order.
  const json entries = json::array({json::array({"gone.txt", 512}), json::array({"keep.txt", 256}),
                                    json::array({"new/n.txt", 128})});
  // The fingerprint is compared as text with one computed by Python from the same folder and the
  // same status list, so both implementations have to agree on every part that goes into the hash.
  EXPECT_EQ(std::to_string(*first->pending), python_fingerprint(workspace.folder(), entries));
  EXPECT_FALSE(first->commit);

  auto second = saving.save(SaveMode::never());
  ASSERT_TRUE(second);
  // Measuring twice without touching the folder must give the same value, or an if_unchanged save
  // could never match.
  EXPECT_EQ(second->pending, first->pending);

  // A new modification time changes it; a stale fingerprint only measures.
  ::usleep(20'000);
  // The bytes are the same as before, so only the modification time can make the fingerprint
  // differ. The pause above keeps the two times apart on file systems with coarse timestamps.
  workspace.write("keep.txt", "changed\n");
  // The value passed in no longer fits the folder, so the save returns the new fingerprint in
  // pending and commits nothing. The caller can pass that value on the next call, as the test does
  // below.
  auto touched = saving.save(SaveMode::if_unchanged(*first->pending));
  ASSERT_TRUE(touched);
  ASSERT_TRUE(touched->pending);
  EXPECT_NE(*touched->pending, *first->pending);
  EXPECT_FALSE(touched->commit);

  auto committed = saving.save(SaveMode::if_unchanged(*touched->pending));
  ASSERT_TRUE(committed) << committed.error();
  // After a commit there is nothing left to wait for, so pending is empty and head equals the new
  // commit.
  EXPECT_FALSE(committed->pending);
  ASSERT_TRUE(committed->commit);
  EXPECT_EQ(committed->head, committed->commit);
  const auto files = saving.files_in("main");
  EXPECT_EQ(std::find(files.begin(), files.end(), "gone.txt"), files.end());
  EXPECT_NE(std::find(files.begin(), files.end(), "new/n.txt"), files.end());
  EXPECT_EQ(git(workspace.folder(), {"rev-parse", "origin/main"}), to_hex(*committed->commit));
  EXPECT_EQ(git(saving.remote, {"rev-parse", "main"}), to_hex(*committed->commit));
}

TEST(Save, ModesAndTheirAnswers) {
  Saving saving;
  // A fresh repository: Now makes a root commit and pushes it.
  saving.workspace.write("a.txt", "a");
  auto first = saving.save(SaveMode::now());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->commit);
  EXPECT_EQ(git(saving.workspace.folder(), {"rev-list", "--count", "main"}), "1");
  EXPECT_EQ(git(saving.remote, {"rev-parse", "main"}), to_hex(*first->commit));

  // Nothing changed: nothing measured, nothing committed, whatever the mode.
  for (SaveMode mode : {SaveMode::now(), SaveMode::never(), SaveMode::if_unchanged(1)}) {
    // In if_unchanged(1) the number matches no measurement taken here. With a clean folder that
    // makes no difference, because there is nothing to compare it with.
    auto saved = saving.save(mode);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(saved->pending);
    EXPECT_FALSE(saved->commit);
    // head still names the current commit even though this save made none, so it must not be read
    // as a sign that something was committed.
    EXPECT_EQ(saved->head, first->commit);
    EXPECT_FALSE(saved->backup);
  }

  // Status sees a change (unstaged by hand) but staging gives main's tree.
  git(saving.workspace.folder(), {"rm", "-q", "--cached", "a.txt"});
  // Staging puts a.txt back with the same content, so the new tree equals that of main. The save
  // must notice this and not create an empty commit.
  auto same_tree = saving.save(SaveMode::now());
  ASSERT_TRUE(same_tree) << same_tree.error();
  EXPECT_FALSE(same_tree->commit);
  EXPECT_FALSE(same_tree->pending);
}

TEST(Save, CommitsTheTreeStagingFromScratchWouldGive) {
  // A save stages from the changes it has just measured; the tree it commits
  // must be the one a separate staging of the same folder gives, whatever
  // came before: edits, removals, modes, links, hand-made index entries and
  // nested repositories.
  struct Step {
    std::string name;
    std::function<void(Workspace&)> change;
  };
  // The steps build on each other: each one changes the folder that the previous save left behind,
  // so their order is part of the test.
  const std::vector<Step> steps = {
      {"a first save",
       [](Workspace& w) {
         w.write("a.txt", "a\n");
         w.write("src/b.js", "b\n");
         w.write("src/deep/c.js", "c\n");
         w.write("tool.sh", "#!/bin/sh\n");
         fs::permissions(w / "tool.sh", fs::perms(0755));
       }},
      {"an edit, a removal, an addition and a mode change",
       [](Workspace& w) {
         w.write("a.txt", "a, edited\n");
         fs::remove(w / "src/b.js");
         w.write("src/new.js", "new\n");
         fs::permissions(w / "tool.sh", fs::perms(0644));
       }},
      {"a file becomes a link", [](Workspace& w) {
         fs::remove(w / "src/deep/c.js");
         // The target is relative to the link's own folder, so from src/deep it leads to a.txt at
         // the top. The path stays the same while its mode goes from a regular file to 120000.
         fs::create_symlink("../../a.txt", w / "src/deep/c.js");
       }},
      {"a file unstaged by hand", [](Workspace& w) { git(w.folder(), {"rm", "-q", "--cached", "a.txt"}); }},
      {"a submodule entry made by hand",
       [](Workspace& w) {
         // Mode 160000 marks a submodule entry. It exists only in the index, with no vendored
         // folder on disk, so the two ways of staging could easily treat it differently.
         git(w.folder(), {"update-index", "--add", "--cacheinfo",
                          "160000,0123456789abcdef0123456789abcdef01234567,vendored"});
         // A normal change in the same step, so that there is also an ordinary file to stage.
         w.write("other.txt", "o\n");
       }},
      {"a nested repository", [](Workspace& w) {
         w.write("inner/i.txt", "i\n");
         git(w / "inner", {"init", "-q"});
       }},
  };
  Saving saving;  // saves the way the app does
  Saving staged;  // stages from scratch, then commits
  for (const Step& step : steps) {
    step.change(saving.workspace);
    step.change(staged.workspace);
    auto saved = saving.save(SaveMode::now());
    ASSERT_TRUE(saved) << step.name << ": " << saved.error();
    // Stages and commits in one call, without measuring first and without a push. Each step gets
    // the same changes in both folders, so any difference comes from the way of staging.
    auto committed = commit_all(staged.repository.get(), {}, "Save changes");
    ASSERT_TRUE(committed) << step.name << ": " << committed.error();
    // Trees are compared rather than commits, because a commit id also depends on its time and its
    // parents.
    EXPECT_EQ(git(saving.workspace.folder(), {"rev-parse", "main^{tree}"}),
              git(staged.workspace.folder(), {"rev-parse", "main^{tree}"}))
        << step.name;
    // ls-files -s prints the mode, blob id and stage of each index entry. Comparing it as well
    // catches an index that has drifted although the committed trees agree.
    EXPECT_EQ(git(saving.workspace.folder(), {"ls-files", "-s"}), git(staged.workspace.folder(), {"ls-files", "-s"}))
        << step.name;
  }
}

TEST(Save, MainAheadOfTheRemoteIsPushedWithoutChanges) {
  Saving saving;
  saving.workspace.write("a.txt", "a");
  git(saving.workspace.folder(), {"add", "a.txt"});
  // The commit is made with git itself, so no save has pushed it and origin/main does not have it
  // yet.
  git(saving.workspace.folder(), {"commit", "-q", "-m", "by hand"});
  // The mode only governs new commits: even never() pushes a main that is ahead of the remote.
  // commit stays empty because it reports only what this save created.
  auto saved = saving.save(SaveMode::never());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_FALSE(saved->commit);
  EXPECT_EQ(git(saving.remote, {"log", "-1", "--format=%s", "main"}), "by hand");
  EXPECT_EQ(git(saving.workspace.folder(), {"rev-parse", "origin/main"}),
            git(saving.workspace.folder(), {"rev-parse", "main"}));
}

TEST(Save, CommitsCarryTheAuthor) {
  Saving saving;
  saving.workspace.write("a.txt", "a");
  auto saved = save_in(saving.repository.get(), saving.remote.string(), {}, {"Kim", "kim@school.kr"}, "주문: 버튼",
                       SaveMode::now());
  ASSERT_TRUE(saved) << saved.error();
  // %cn shows that the given author is used as committer too. The Korean subject has to come back
  // from git unchanged.
  EXPECT_EQ(git(saving.workspace.folder(), {"log", "-1", "--format=%an <%ae>|%cn|%s", "main"}),
            "Kim <kim@school.kr>|Kim|주문: 버튼");
}

}  // namespace
}  // namespace orvane::gitsync

namespace orvane::gitsync {
namespace {

// Records the header questions that reach the repository's own backends
// (those the program's known-blobs answer leaves to them) and answers none.
struct HeaderQuestions : git_odb_backend {
  // Hex ids of the objects whose headers were asked for. The test looks for unchanged blobs in
  // this set.
  std::set<std::string> asked;

  // Answering "not found" lets the object database go on to the next backend, so recording does
  // not change the result of a lookup. The cast is valid because this callback is installed only
  // on HeaderQuestions objects.
  static int record(std::size_t*, git_object_t*, git_odb_backend* backend, const git_oid* id) {
    static_cast<HeaderQuestions*>(backend)->asked.insert(to_hex(*id));
    return GIT_ENOTFOUND;
  }
  // Called by the object database when it frees the backend. It pairs with the release() in
  // watch().
  static void destroy(git_odb_backend* backend) { delete static_cast<HeaderQuestions*>(backend); }

  // Added to a freshly opened repository, as each step of the helper opens
  // it; the odb owns it.
  static HeaderQuestions* watch(git_repository* repository) {
    git_odb* raw = nullptr;
    if (gitsync::git().repository_odb(&raw, repository) != 0) return nullptr;
    // Gives back the reference obtained above on every way out. The repository holds its own, so
    // the database and the added backend live on.
    const Odb odb(raw);
    // The unique_ptr frees the object on the early returns below, as long as the database has not
    // taken it over.
    auto questions = std::make_unique<HeaderQuestions>();
    if (gitsync::git().odb_init_backend(questions.get(), GIT_ODB_BACKEND_VERSION) != 0) return nullptr;
    // The callbacks are set after odb_init_backend, which resets the structure to its defaults and
    // would wipe them.
    questions->read_header = &HeaderQuestions::record;
    questions->free = &HeaderQuestions::destroy;
    // Below the known-blobs answer (100), above the loose (1) and pack (2) backends.
    if (gitsync::git().odb_add_backend(odb.get(), questions.get(), 50) != 0) return nullptr;
    // From here on the database owns the object, and the returned pointer is only borrowed: it is
    // valid until the repository is closed.
    return questions.release();
  }
};

std::string blob_of(const Workspace& workspace, const std::string& revision, const std::string& path) {
  return git(workspace.folder(), {"rev-parse", revision + ":" + path});
}

// A save's tree is written from the whole index: each unchanged file's blob is
// checked to exist without its header being opened and inflated, and a blob
// that is gone still fails the commit.
TEST(Save, TheTreeChecksUnchangedBlobsWithoutReadingThem) {
  Saving saving;
  Workspace& workspace = saving.workspace;
  std::vector<std::string> unchanged;
  // Spreads 40 files over four folders, so file 39 lands in src/part3 because 39 % 4 is 3. File 0
  // is left out of the unchanged list because the second save edits it.
  for (int i = 0; i < 40; ++i) {
    const std::string path = fmt::format("src/part{}/file{:02}.txt", i % 4, i);
    workspace.write(path, fmt::format("file {}\n", i));
    if (i > 0) unchanged.push_back(path);
  }
  auto first = saving.save(SaveMode::now());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->commit);

  // Drops the old handle before opening a new one, so objects cached in memory cannot answer for
  // those on disk. This also frees a watching backend, so a pointer from watch() must not be used
  // afterwards. ASSERT_TRUE here leaves only the lambda, not the test.
  const auto reopen = [&] {
    saving.repository.reset();
    auto opened = open(workspace.folder(), saving.remote.string());
    ASSERT_TRUE(opened) << opened.error();
    saving.repository = std::move(*opened);
  };
  reopen();
  // Has to be added before the save, since it sees only questions asked from then on.
  HeaderQuestions* questions = HeaderQuestions::watch(saving.repository.get());
  ASSERT_NE(questions, nullptr) << last_error_message();
  workspace.write("src/part0/file00.txt", "changed\n");
  auto second = saving.save(SaveMode::now());
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(second->commit);
  EXPECT_EQ(git(workspace.folder(), {"show", "main:src/part0/file00.txt"}), "changed");
  // Both commits must list the same paths: the edit changes one blob and may not lose any of the
  // other files from the tree.
  EXPECT_EQ(git(workspace.folder(), {"ls-tree", "-r", "--name-only", "main"}),
            git(workspace.folder(), {"ls-tree", "-r", "--name-only", "main~1"}));
  for (const std::string& path : unchanged)
    EXPECT_FALSE(questions->asked.contains(blob_of(workspace, "main", path))) << path << "'s header was read";

  // An unchanged file's object removed from under the index is stored again
  // from the file, never committed missing.
  reopen();
  const std::string gone = blob_of(workspace, "main", unchanged.back());
  // A loose object lies in a folder named after the first two digits of its id, with the other 38
  // as the file name. Deleting it this way relies on the blob not having been packed.
  const fs::path gone_file = workspace / ".git/objects" / gone.substr(0, 2) / gone.substr(2);
  fs::remove(gone_file);
  // The edit gives the save a reason to write a tree, which then also has to cover the file whose
  // blob was removed.
  workspace.write("src/part1/file01.txt", "changed too\n");
  auto third = saving.save(SaveMode::now());
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(git(workspace.folder(), {"rev-list", "--count", "main"}), "3");
  EXPECT_TRUE(fs::exists(gone_file));
  // The same content gives the same id, so the restored object is exactly the one that the index
  // already named.
  EXPECT_EQ(blob_of(workspace, "main", unchanged.back()), gone);
  EXPECT_EQ(git(workspace.folder(), {"show", "main:" + unchanged.back()}), "file 39");
}

TEST(LeaderStep, WithoutTakeoverOpensAndSavesInTheGivenMode) {
  Saving saving;
  // leader_step opens the folder by itself from the given path, so the fixture's own handle is
  // closed first.
  saving.repository.reset();
  saving.workspace.write("a.txt", "a");
  LeaderStep step{.folder = saving.workspace.folder(), .url = saving.remote.string(), .mode = SaveMode::never()};
  auto measured = leader_step(step);
  ASSERT_TRUE(measured) << measured.error();
  ASSERT_TRUE(measured->pending);
  EXPECT_FALSE(measured->commit);
  // The same step is used again with the fingerprint just measured. Nothing touches the folder
  // between the two calls, so the value still matches and this call commits and pushes.
  step.mode = SaveMode::if_unchanged(*measured->pending);
  step.author = {"Kim", "kim@school.kr"};
  auto saved = leader_step(step);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(saved->commit);
  // The step sets no message, so the subject checked here is the one leader_step supplies, while
  // the author comes from the step.
  EXPECT_EQ(git(saving.remote, {"log", "-1", "--format=%s|%an", "main"}), "Save changes|Kim");
}

}  // namespace
}  // namespace orvane::gitsync
