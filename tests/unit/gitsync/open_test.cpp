// gitsync::open on real folders: the layout it makes, what a second open
// leaves alone, HEAD on another branch, the ignore files, the remote URL;
// the role file and the commit identity.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "gitsync/gitsync.h"
#include "support.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::read_whole;
using gitsync_test::Workspace;
namespace fs = std::filesystem;

// The tests only compare this text with what git reports as origin's URL, so no server has to
// listen there.
constexpr const char* url = "http://127.0.0.1:1/git/team.git";

// symbolic-ref names the branch even before it has a commit, where rev-parse would fail. It
// refuses a detached HEAD, so a match also proves that HEAD is attached to the branch.
std::string head_target(const fs::path& folder) { return git(folder, {"symbolic-ref", "HEAD"}); }

// Uses lstat, so a link gives its own time and not its target's.
struct timespec mtime_of(const fs::path& path) {
  // The braces zero the record, so a path that does not exist gives time 0: the failed lstat is
  // not reported. Callers must not take that for a real time.
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mtim;
}

TEST(Open, EmptyFolderGetsTheLayout) {
  Workspace workspace;
  auto repository = open(workspace.folder(), url);
  ASSERT_TRUE(repository) << repository.error();
  EXPECT_EQ(head_target(workspace.folder()), "refs/heads/main");
  // HEAD already names main, but main has no commit yet, so there is no head to answer.
  EXPECT_FALSE(head(repository->get()));
  EXPECT_EQ(git(workspace.folder(), {"remote", "get-url", "origin"}), url);
  EXPECT_EQ(read_whole(workspace / ".gitignore"),
            ".venv/\nvenv/\nnode_modules/\n__pycache__/\ndist/\nbuild/\n.next/\n.cache/\n*.log\n.data/\n.orvane/\n.env*\n");
  // Only the end is compared, because git's template may already have put text in exclude; the
  // marker line and the ignore text must come last.
  const std::string exclude = read_whole(workspace / ".git/info/exclude");
  EXPECT_TRUE(exclude.ends_with("# orvane\n" + std::string(ignore_text))) << exclude;
}

TEST(Open, SecondOpenChangesNothing) {
  Workspace workspace;
  ASSERT_TRUE(open(workspace.folder(), url));
  const fs::path watched[] = {workspace / ".gitignore", workspace / ".git/info/exclude", workspace / ".git/config",
                              workspace / ".git/HEAD"};
  // The times are read before the pause and compared after the second open. Contents alone would
  // not show a rewrite with the same bytes, and without the pause such a rewrite could fall in the
  // same clock tick and keep the old time.
  std::vector<struct timespec> before;
  for (const auto& path : watched) before.push_back(mtime_of(path));
  ::usleep(20'000);
  ASSERT_TRUE(open(workspace.folder(), url));
  for (std::size_t i = 0; i < std::size(watched); ++i) {
    const auto after = mtime_of(watched[i]);
    EXPECT_TRUE(after.tv_sec == before[i].tv_sec && after.tv_nsec == before[i].tv_nsec) << watched[i];
  }
}

TEST(Open, HeadOnAnotherBranchSwitchesAndKeepsTheBranch) {
  Workspace workspace;
  git(workspace.folder(), {"init", "-q", "-b", "feature"});
  workspace.write("a.txt", "a\n");
  git(workspace.folder(), {"add", "a.txt"});
  git(workspace.folder(), {"commit", "-q", "-m", "one"});
  // The commit is noted before open, so that a feature branch moved or deleted by the switch to
  // main would show.
  const std::string feature = git(workspace.folder(), {"rev-parse", "feature"});
  ASSERT_TRUE(open(workspace.folder(), url));
  EXPECT_EQ(head_target(workspace.folder()), "refs/heads/main");
  EXPECT_EQ(git(workspace.folder(), {"rev-parse", "feature"}), feature);

  // A detached HEAD points at main again too.
  git(workspace.folder(), {"checkout", "-q", "--detach", "feature"});
  ASSERT_TRUE(open(workspace.folder(), url));
  EXPECT_EQ(head_target(workspace.folder()), "refs/heads/main");
}

TEST(Open, ExistingIgnoreFilesAreKept) {
  struct Case {
    std::string name;
    std::string exclude;  // written before open, empty: none
  };
  // Both texts hold "# orvane", once as a line of its own and once inside a longer line. Either is
  // enough for open to count the block as present and leave the file byte for byte as it was.
  const Case cases[] = {
      {"marker in a middle line", "a\n# orvane\nother\n"},
      {"marker inside a line", "x # orvane y\n"},
  };
  for (const auto& one : cases) {
    Workspace workspace;
    git(workspace.folder(), {"init", "-q"});
    // An empty .gitignore still counts as the folder's own: the default list is for a folder that
    // has none.
    workspace.write(".gitignore", "");
    workspace.write(".git/info/exclude", one.exclude);
    ASSERT_TRUE(open(workspace.folder(), url)) << one.name;
    EXPECT_EQ(read_whole(workspace / ".gitignore"), "") << one.name;
    EXPECT_EQ(read_whole(workspace / ".git/info/exclude"), one.exclude) << one.name;
  }
}

TEST(Open, ExcludeWithoutMarkerGetsTheBlockAppended) {
  Workspace workspace;
  git(workspace.folder(), {"init", "-q"});
  workspace.write(".git/info/exclude", "mine");
  ASSERT_TRUE(open(workspace.folder(), url));
  EXPECT_EQ(read_whole(workspace / ".git/info/exclude"), "mine# orvane\n" + std::string(ignore_text));
}

TEST(Open, DanglingIgnoreLinkIsNeverWrittenThrough) {
  Workspace workspace;
  const fs::path target = workspace.root() / "outside" / "ignored.txt";
  // The target's folder must exist, or a write through the link would fail by itself and the last
  // check would pass without proving anything.
  fs::create_directories(target.parent_path());
  // A check that follows links reports this name as missing, since the target does not exist. Open
  // must see the link itself and leave it, or creating the file would write outside the folder.
  fs::create_symlink(target, workspace / ".gitignore");
  ASSERT_TRUE(open(workspace.folder(), url));
  EXPECT_TRUE(fs::is_symlink(workspace / ".gitignore"));
  EXPECT_EQ(fs::read_symlink(workspace / ".gitignore"), target);
  EXPECT_FALSE(fs::exists(target));
}

TEST(Open, FolderInsideAnotherRepositoryGetsItsOwn) {
  Workspace workspace;
  git(workspace.folder(), {"init", "-q"});
  const fs::path inner = workspace / "inner";
  fs::create_directories(inner);
  ASSERT_TRUE(open(inner, url));
  EXPECT_TRUE(fs::is_directory(inner / ".git"));
  // At the top of a working tree git prints the relative ".git". Had it found the outer repository
  // from here, it would print that one's full path.
  EXPECT_EQ(git(inner, {"rev-parse", "--git-dir"}), ".git");
}

TEST(Open, RemoteUrlCases) {
  struct Case {
    std::string name;
    std::string before;  // origin's URL before, empty: no origin
    // Inside the struct this name hides the constant url; the table below is outside it, so a bare
    // url there is the constant.
    std::string url;
    std::string error;   // empty: success, origin at url
  };
  const Case cases[] = {
      {"new origin", "", url, ""},
      {"other URL replaced", "http://elsewhere/x.git", url, ""},
      {"NUL in a new origin", "", std::string("http://a/\0b", 11),
       "origin: data contained a nul byte that could not be represented as a string"},
      {"NUL in a changed origin", "http://elsewhere/x.git", std::string("http://a/\0b", 11),
       "origin: data contained a nul byte that could not be represented as a string"},
      {"empty URL refused", "http://elsewhere/x.git", "", "origin: cannot set empty URL"},
  };
  for (const auto& one : cases) {
    Workspace workspace;
    git(workspace.folder(), {"init", "-q"});
    // With an origin added first, open has to change a remote; without one it has to create it.
    // The NUL cases cover both ways and expect the same error.
    if (!one.before.empty()) git(workspace.folder(), {"remote", "add", "origin", one.before});
    auto repository = open(workspace.folder(), one.url);
    if (one.error.empty()) {
      ASSERT_TRUE(repository) << one.name << ": " << repository.error();
      EXPECT_EQ(git(workspace.folder(), {"remote", "get-url", "origin"}), one.url) << one.name;
    } else {
      ASSERT_FALSE(repository) << one.name;
      EXPECT_EQ(repository.error(), one.error) << one.name;
    }
  }
}

TEST(Open, FolderHeadAnswersMainOrNothing) {
  Workspace workspace;
  // Asked before open has run, the answer is nothing.
  EXPECT_FALSE(folder_head(workspace.folder()));
  ASSERT_TRUE(open(workspace.folder(), url));
  // The repository exists now, but main has no commit, which also answers nothing.
  EXPECT_FALSE(folder_head(workspace.folder()));
  workspace.write("a.txt", "a");
  git(workspace.folder(), {"add", "a.txt"});
  git(workspace.folder(), {"commit", "-q", "-m", "one"});
  EXPECT_EQ(folder_head(workspace.folder()), git(workspace.folder(), {"rev-parse", "main"}));
}

// A folder or a pipe at the role file's name holds no role, without an
// exception or a wait; the role replaces a pipe (never opened for writing)
// and fails on a folder.
TEST(Role, AFolderOrAPipeHoldsNoRole) {
  for (const bool pipe : {false, true}) {
    Workspace workspace;
    auto repository = open(workspace.folder(), url);
    ASSERT_TRUE(repository);
    const fs::path file = workspace / ".git/orvane-role";
    // Opening a pipe to read normally waits for a writer, so a plain read of the role would hang
    // here. The folder gets a child so that it cannot be removed as an empty one to make room for
    // the role.
    if (pipe) ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    else fs::create_directories(file / "inside");
    EXPECT_EQ(last_role(repository->get()), std::nullopt) << "pipe " << pipe;
    // The expected result equals the flag: true for the pipe, which is replaced, and false for the
    // folder.
    EXPECT_EQ(static_cast<bool>(set_role(repository->get(), "leader")), pipe) << "pipe " << pipe;
    if (pipe) {
      // Reading to the end also shows that a plain file took the pipe's place.
      EXPECT_EQ(read_whole(file), "leader");
    }
  }
}

TEST(Role, ReadTrimmedAndWrittenOnlyWhenChanged) {
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // file content before, nullopt: no file
    std::string role;
    std::optional<std::string> last;    // last_role before
    std::string after;                  // file content after set_role
  };
  // The stored text is trimmed before it is compared: "leader\n" reads as "leader", so setting
  // "leader" writes nothing and the line feed stays. "follower\n" differs from "leader" and is
  // replaced by the bare word.
  const Case cases[] = {
      {"no file", std::nullopt, "leader", std::nullopt, "leader"},
      {"line feed counts", "leader\n", "leader", "leader", "leader\n"},
      {"same role", "follower", "follower", "follower", "follower"},
      {"other role replaced", "follower\n", "leader", "follower", "leader"},
  };
  for (const auto& one : cases) {
    Workspace workspace;
    auto repository = open(workspace.folder(), url);
    ASSERT_TRUE(repository);
    const fs::path file = workspace / ".git/orvane-role";
    if (one.stored) workspace.write(".git/orvane-role", *one.stored);
    EXPECT_EQ(last_role(repository->get()), one.last) << one.name;
    // With no file this is time 0, which is not used, as that case has no last role to match.
    const auto before = mtime_of(file);
    ::usleep(20'000);
    ASSERT_TRUE(set_role(repository->get(), one.role)) << one.name;
    EXPECT_EQ(read_whole(file), one.after) << one.name;
    // Holds for the two cases that must not write. For "follower" over "follower" the contents
    // would be equal even after a rewrite, so only the time can tell.
    if (one.last == one.role) {
      const auto after = mtime_of(file);
      EXPECT_TRUE(after.tv_sec == before.tv_sec && after.tv_nsec == before.tv_nsec) << one.name << ": rewritten";
    }
  }
}

TEST(Signature, FallbacksAndRefusals) {
  struct Case {
    std::string name;
    Author author;
    std::string expected_name;  // empty: an error
    std::string expected_email;
    std::string error;
  };
  // Name and e-mail fall back separately: a blank name becomes "Orvane" while a given e-mail
  // stays. Trimming comes first and counts the wide space U+3000 as white space, so a name of only
  // such characters is blank too. A NUL is refused, not cut off, and the length 3 keeps it in the
  // test strings.
  const Case cases[] = {
      {"given", {"Kim", "kim@school.kr"}, "Kim", "kim@school.kr", ""},
      {"trimmed", {"  Kim \n", " kim@school.kr\t"}, "Kim", "kim@school.kr", ""},
      {"blank name", {"", "kim@school.kr"}, "Orvane", "kim@school.kr", ""},
      {"white-space name", {" \t\u3000", ""}, "Orvane", "orvane@localhost", ""},
      {"korean name", {"김학생", "s@x"}, "김학생", "s@x", ""},
      {"NUL in name", {std::string("a\0b", 3), "s@x"}, "", "",
       "signature: data contained a nul byte that could not be represented as a string"},
      {"NUL in e-mail", {"a", std::string("s\0x", 3)}, "", "",
       "signature: data contained a nul byte that could not be represented as a string"},
  };
  for (const auto& one : cases) {
    auto stamp = signature(one.author);
    // The error field picks the branch; the expected name and e-mail are left empty in the refused
    // cases and are not read there.
    if (one.error.empty()) {
      ASSERT_TRUE(stamp) << one.name << ": " << stamp.error();
      EXPECT_EQ(std::string((*stamp)->name), one.expected_name) << one.name;
      EXPECT_EQ(std::string((*stamp)->email), one.expected_email) << one.name;
    } else {
      ASSERT_FALSE(stamp) << one.name;
      EXPECT_EQ(stamp.error(), one.error) << one.name;
    }
  }
}

}  // namespace
}  // namespace orvane::gitsync
