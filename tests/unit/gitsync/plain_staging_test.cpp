// Staging without libgit2's per-file filter lookup gives what git gives:
// the same blobs, modes and trees as `git add -A` on a copy of the folder, and
// the same index file, byte for byte, as libgit2's own add-all and update-all
// on the same files; where an attribute or line-ending setting can apply, the
// library's path is taken and the result is still git's.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "gitsync/gitsync.h"
#include "gitsync/plain_staging.h"
#include "support.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::read_whole;
using gitsync_test::sparse_file;
using gitsync_test::Workspace;
namespace fs = std::filesystem;

void make_executable(const fs::path& file) {
  fs::permissions(file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
}

fs::path put(const fs::path& folder, const std::string& relative, const std::string& text) {
  test_support::write_text(folder / relative, text);
  return folder / relative;
}

// Shapes a plain save meets: nested folders, an executable, an empty file,
// names with spaces and non-ASCII letters, files on either side of the size
// up to which a file is read whole.
void project_files(const fs::path& folder) {
  put(folder, "README.md", "# title\n");
  put(folder, "src/app/main.py", "print('hi')\n");
  put(folder, "src/app/deep/er/still.txt", "deep\n");
  make_executable(put(folder, "bin/run.sh", "#!/bin/sh\necho run\n"));
  put(folder, "empty.txt", "");
  put(folder, "한글 폴더/노트 1.txt", "안녕하세요\n");
  put(folder, "café/é.txt", "é\n");
  sparse_file(folder / "read-whole.bin", static_cast<off_t>(plain_read_limit));
}

// The second save's changes: an edit, a removal, a new file, a mode change.
void project_changes(const fs::path& folder) {
  put(folder, "src/app/main.py", "print('bye')\n");
  fs::remove(folder / "café/é.txt");
  put(folder, "src/new/added.txt", "new\n");
  make_executable(folder / "README.md");
}

struct Case {
  const char* name;
  std::function<void(const fs::path&)> files;
  std::function<void(const fs::path&)> changes;
  // Settings and git-folder files given to both repositories.
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::pair<std::string, std::string>> git_files;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"plain project", project_files, project_changes, {}, {}},
      {"what only libgit2 stages beside plain files",
       [](const fs::path& folder) {
         project_files(folder);
         sparse_file(folder / "streamed.bin", static_cast<off_t>(plain_read_limit + 1));
         fs::create_symlink("run.sh", folder / "bin/latest");
       },
       [](const fs::path& folder) {
         project_changes(folder);
         fs::remove(folder / "bin/latest");
         fs::create_symlink("main.py", folder / "bin/latest");
       },
       {},
       {}},
      {"at the size limit",
       [](const fs::path& folder) {
         sparse_file(folder / "exact.bin", static_cast<off_t>(size_limit));
         sparse_file(folder / "over.bin", static_cast<off_t>(size_limit + 1));
         put(folder, "small.txt", "s\n");
       },
       [](const fs::path& folder) { put(folder, "small.txt", "t\n"); },
       {},
       {}},
      {"text=auto in .gitattributes",
       [](const fs::path& folder) {
         put(folder, ".gitattributes", "* text=auto\n");
         put(folder, "dos.txt", "one\r\ntwo\r\n");
         put(folder, "sub/dos.txt", "three\r\n");
       },
       [](const fs::path& folder) { put(folder, "sub/more.txt", "four\r\n"); },
       {},
       {}},
      {"text in a sub-folder's .gitattributes",
       [](const fs::path& folder) {
         put(folder, "top.txt", "top\r\n");
         put(folder, "sub/.gitattributes", "*.txt text eol=lf\n");
         put(folder, "sub/inner/dos.txt", "inner\r\n");
       },
       [](const fs::path& folder) { put(folder, "sub/inner/other.txt", "other\r\n"); },
       {},
       {}},
      {"core.autocrlf",
       [](const fs::path& folder) { put(folder, "dos.txt", "one\r\ntwo\r\n"); },
       [](const fs::path& folder) { put(folder, "dos2.txt", "three\r\n"); },
       {{"core.autocrlf", "input"}},
       {}},
      {"info/attributes",
       [](const fs::path& folder) {
         put(folder, "dos.txt", "one\r\n");
         put(folder, "keep.bin", "raw\r\n");
       },
       [](const fs::path& folder) { put(folder, "dos.txt", "two\r\n"); },
       {},
       {{"info/attributes", "*.txt text\n"}}},
  };
  return table;
}

// A copy of the work tree (the git folder left out) as git's own repository,
// with the same exclude rules, settings and git-folder files.
fs::path git_copy(const Workspace& workspace, const Case& test) {
  const fs::path theirs = workspace.root() / "theirs";
  fs::create_directories(theirs);
  for (const auto& entry : fs::directory_iterator(workspace.folder()))
    if (entry.path().filename() != ".git")
      fs::copy(entry.path(), theirs / entry.path().filename(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  git(theirs, {"init", "-q", "-b", "main"});
  fs::copy_file(workspace / ".git/info/exclude", theirs / ".git/info/exclude", fs::copy_options::overwrite_existing);
  for (const auto& [name, value] : test.settings) git(theirs, {"config", name, value});
  for (const auto& [name, text] : test.git_files) put(theirs / ".git", name, text);
  return theirs;
}

// Over the limit on the copy too: git itself has no size filter.
void drop_over_limit(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename() == ".git") continue;
    if (entry.is_regular_file() && entry.file_size() > size_limit) fs::remove(entry.path());
  }
}

// libgit2's own staging of everything, the size filter applied.
int skip_over_limit(const char* path, const char*, void* payload) {
  const fs::path& work_tree = *static_cast<const fs::path*>(payload);
  struct stat info;
  return ::lstat((work_tree / path).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_size) > size_limit;
}

std::string library_index(const fs::path& folder) {
  auto repository = open_existing(folder, "open");
  EXPECT_TRUE(repository) << repository.error();
  if (!repository) return {};
  git_index* raw = nullptr;
  EXPECT_EQ(git_repository_index(&raw, repository->get()), 0);
  Index index(raw);
  char star[] = "*";
  char* patterns[] = {star};
  const git_strarray pathspec = {patterns, 1};
  fs::path work_tree = folder;
  EXPECT_EQ(git_index_add_all(index.get(), &pathspec, GIT_INDEX_ADD_DEFAULT, skip_over_limit, &work_tree), 0)
      << last_error_message();
  EXPECT_EQ(git_index_update_all(index.get(), &pathspec, skip_over_limit, &work_tree), 0) << last_error_message();
  EXPECT_EQ(git_index_write(index.get()), 0);
  return read_whole(folder / ".git/index");
}

// Copies an index file with its modification time (libgit2 compares entries
// with it); an empty source removes the target.
void copy_index(const fs::path& from, const fs::path& to) {
  if (from.empty()) {
    fs::remove(to);
    return;
  }
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::last_write_time(to, fs::last_write_time(from));
}

// One save on both sides, then the three comparisons.
void save_and_compare(const Case& test, const Workspace& workspace, const fs::path& theirs, Repository& repository,
                      const fs::path& index_before, const std::string& round) {
  const std::string label = std::string(test.name) + ", " + round;
  auto committed = commit_all(repository.get(), {}, "Save changes");
  ASSERT_TRUE(committed) << label << ": " << committed.error();
  git(theirs, {"add", "-A"});
  EXPECT_EQ(git(workspace.folder(), {"ls-files", "-s"}), git(theirs, {"ls-files", "-s"})) << label;
  EXPECT_EQ(git(workspace.folder(), {"rev-parse", "HEAD^{tree}"}), git(theirs, {"write-tree"})) << label;

  const std::string ours = read_whole(workspace / ".git/index");
  copy_index(index_before, workspace / ".git/index");
  EXPECT_TRUE(library_index(workspace.folder()) == ours) << label << ": the index file differs";
}

TEST(PlainStaging, SameIndexTreesAndBlobsAsGit) {
  for (const Case& test : cases()) {
    Workspace workspace;
    const std::string url = (workspace.root() / "remote.git").string();
    test.files(workspace.folder());
    ASSERT_TRUE(open(workspace.folder(), url)) << test.name;
    for (const auto& [name, value] : test.settings) git(workspace.folder(), {"config", name, value});
    for (const auto& [name, text] : test.git_files) put(workspace / ".git", name, text);
    const fs::path theirs = git_copy(workspace, test);
    drop_over_limit(theirs);
    // Opened after the settings changed, as each save opens the folder.
    auto repository = open(workspace.folder(), url);
    ASSERT_TRUE(repository) << test.name;
    save_and_compare(test, workspace, theirs, *repository, {}, "first save");

    const fs::path index_before = workspace.root() / "index-before";
    copy_index(workspace / ".git/index", index_before);
    test.changes(workspace.folder());
    test.changes(theirs);
    repository = open(workspace.folder(), url);
    ASSERT_TRUE(repository) << test.name;
    save_and_compare(test, workspace, theirs, *repository, index_before, "re-save");
  }
}

// Which paths a plain add takes and which it leaves to libgit2.
TEST(PlainStaging, TakesRegularFilesWithoutAttributesOnly) {
  Workspace workspace;
  workspace.write("a/plain.txt", "p\n");
  workspace.write("attributed/.gitattributes", "*.txt text\n");
  workspace.write("attributed/below/file.txt", "f\n");
  fs::create_symlink("a/plain.txt", workspace / "link");
  fs::create_directories(workspace / "folder");
  sparse_file(workspace / "huge.bin", static_cast<off_t>(size_limit + 1));
  sparse_file(workspace / "large.bin", static_cast<off_t>(plain_read_limit + 1));
  auto repository = open(workspace.folder(), (workspace.root() / "remote.git").string());
  ASSERT_TRUE(repository) << repository.error();
  git_index* raw = nullptr;
  ASSERT_EQ(git_repository_index(&raw, repository->get()), 0);
  Index index(raw);
  auto stager = PlainStager::for_save(repository->get(), index.get());
  ASSERT_TRUE(stager);

  const struct {
    const char* path;
    PlainAdd expected;
  } table[] = {
      {"a/plain.txt", PlainAdd::staged},
      {"attributed/below/file.txt", PlainAdd::fallback},
      {"link", PlainAdd::fallback},
      {"folder", PlainAdd::fallback},
      {"missing.txt", PlainAdd::fallback},
      {"huge.bin", PlainAdd::too_large},
      {"large.bin", PlainAdd::fallback},
  };
  for (const auto& row : table) {
    const auto added = stager->add(row.path);
    ASSERT_TRUE(added) << row.path;
    EXPECT_EQ(*added, row.expected) << row.path;
  }
  EXPECT_NE(git_index_get_bypath(index.get(), "a/plain.txt", 0), nullptr);
  EXPECT_EQ(git_index_get_bypath(index.get(), "huge.bin", 0), nullptr);

  // Another staging on the same handle reuses the answering backend.
  git_odb* odb = nullptr;
  ASSERT_EQ(git_repository_odb(&odb, repository->get()), 0);
  const Odb owned(odb);
  const std::size_t backends = git_odb_num_backends(odb);
  ASSERT_TRUE(PlainStager::for_save(repository->get(), index.get()));
  EXPECT_EQ(git_odb_num_backends(odb), backends);
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  EXPECT_EQ(git_odb_read_header(&size, &type, odb, &git_index_get_bypath(index.get(), "a/plain.txt", 0)->id), 0);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(type, GIT_OBJECT_BLOB);
}

// Settings and attribute files anywhere libgit2 reads them turn plain
// staging off for the whole save.
TEST(PlainStaging, OffWhereAFilterCanApplyToAnyPath) {
  const struct {
    const char* name;
    std::function<void(const Workspace&)> set_up;
  } table[] = {
      {"core.autocrlf true", [](const Workspace& w) { git(w.folder(), {"config", "core.autocrlf", "true"}); }},
      {"core.autocrlf input", [](const Workspace& w) { git(w.folder(), {"config", "core.autocrlf", "input"}); }},
      {"core.attributesFile",
       [](const Workspace& w) { git(w.folder(), {"config", "core.attributesFile", "/nowhere"}); }},
      {"core.ignorecase", [](const Workspace& w) { git(w.folder(), {"config", "core.ignorecase", "true"}); }},
      {"core.filemode false", [](const Workspace& w) { git(w.folder(), {"config", "core.filemode", "false"}); }},
      {"info/attributes", [](const Workspace& w) { w.write(".git/info/attributes", "*.txt text\n"); }},
  };
  for (const auto& row : table) {
    Workspace workspace;
    ASSERT_TRUE(open(workspace.folder(), (workspace.root() / "remote.git").string()));
    row.set_up(workspace);
    auto repository = open_existing(workspace.folder(), "open");
    ASSERT_TRUE(repository) << row.name;
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, repository->get()), 0);
    Index index(raw);
    EXPECT_FALSE(PlainStager::for_save(repository->get(), index.get())) << row.name;
  }
}

}  // namespace
}  // namespace orvane::gitsync
