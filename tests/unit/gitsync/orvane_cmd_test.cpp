// orvane-cmd git … as a child process against the test class server: the
// printed answers and the exit status.
#include <gtest/gtest.h>

#include "support/classroom.h"
#include "support/orvane_cmd.h"
#include "support.h"

namespace orvane {
namespace {

using gitsync_test::git;
using gitsync_test::python_fingerprint;
using gitsync_test::sparse_file;
using gitsync_test::Workspace;
using ::test_support::run_orvane_cmd;
namespace fs = std::filesystem;

// Expects exactly one printed line. A wrong count or unparsable text is recorded as a failure but
// does not end the test; the caller then gets a null json, which its own is_object or is_string
// assertion has to stop on.
json answer_of(const ::test_support::CmdRun& run) {
  EXPECT_EQ(run.lines.size(), 1u) << run.error_text;
  if (run.lines.size() != 1) return nullptr;
  auto parsed = parse_json(run.lines[0]);
  EXPECT_TRUE(parsed) << run.lines[0];
  return parsed ? *parsed : json(nullptr);
}

// A workspace and the test class server with an empty team repository.
struct Team {
  // Order matters here: the server folder and the bare path are built from the workspace root, and
  // the URL from the running server. Destruction goes the other way, so the server is gone before
  // the workspace is.
  Workspace workspace;
  test_support::Classroom classroom{workspace.root() / "server"};
  fs::path bare = workspace.root() / "server/classroom-root/git/team.git";
  std::string url = classroom.url("/git/team.git");
  Team() {
    // The parent is made first because it is also the folder handed to the git call.
    fs::create_directories(bare.parent_path());
    git(bare.parent_path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  }
};

TEST(GitCommand, OpenMakesTheLayout) {
  Workspace workspace;
  // The test starts no server for this address, so opening has to succeed from local work alone.
  // The head is null because a fresh repository has no commit yet.
  const auto run = run_orvane_cmd({"git", "open", workspace.folder().string(), "http://127.0.0.1:1/git/t.git"});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(answer_of(run), json::parse(R"({"head":null})"));
  EXPECT_EQ(git(workspace.folder(), {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(git(workspace.folder(), {"remote", "get-url", "origin"}), "http://127.0.0.1:1/git/t.git");
}

TEST(GitCommand, SavePushesAndMeasures) {
  Team team;
  Workspace& workspace = team.workspace;
  const fs::path& bare = team.bare;
  const std::string& url = team.url;
  const std::string folder = workspace.folder().string();

  workspace.write("sub/s.txt", "s\n");
  // Makes sub a repository of its own. The save must still commit sub/s.txt as an ordinary blob,
  // not record sub as a link to another repository.
  git(workspace / "sub", {"init", "-q"});
  workspace.write("node_modules/x/i.js", "x\n");
  // A nested repository under node_modules is the opposite case: its .git folder must still be
  // there after the save.
  git(workspace / "node_modules/x", {"init", "-q"});
  // Committed by the first save, so that removing it later is a change to measure.
  workspace.write("gone.txt", "g\n");
  // The limit is 50 * 1024 * 1024 = 52428800 bytes and is inclusive: big.bin is one byte over and
  // gets reported, limit.bin is exactly on it and gets committed.
  sparse_file(workspace / "big.bin", 52'428'801);
  sparse_file(workspace / "limit.bin", 52'428'800);

  auto run = run_orvane_cmd({"git", "save", folder, url, "now", "--header", "Cookie: sid=s1"});
  EXPECT_EQ(run.code, 0) << run.error_text;
  json saved = answer_of(run);
  ASSERT_TRUE(saved.is_object());
  // Nothing is pending although big.bin stays uncommitted: a file over the limit is listed in
  // tooLarge and does not count as an open change.
  EXPECT_EQ(saved["pending"], nullptr);
  EXPECT_EQ(saved["tooLarge"], json::array({"big.bin"}));
  ASSERT_TRUE(saved["commit"].is_string());
  EXPECT_EQ(saved["head"], saved["commit"]);
  EXPECT_EQ(saved["backup"], nullptr);
  EXPECT_EQ(git(bare, {"rev-parse", "main"}), saved["commit"].get<std::string>());
  EXPECT_EQ(git(bare, {"log", "-1", "--format=%s", "main"}), "Save changes");
  EXPECT_EQ(git(bare, {"cat-file", "-t", "main:sub/s.txt"}), "blob");
  EXPECT_EQ(git(bare, {"cat-file", "-s", "main:limit.bin"}), "52428800");
  EXPECT_EQ(git(bare, {"cat-file", "-t", "main:big.bin"}, true), "");
  EXPECT_TRUE(fs::is_directory(workspace / "node_modules/x/.git"));
  // The local remote-tracking ref has to follow the push, or the folder would still look ahead of
  // its remote.
  EXPECT_EQ(git(workspace.folder(), {"rev-parse", "origin/main"}), saved["commit"].get<std::string>());

  // Measuring twice gives one pending value, Python's hash of the stream.
  fs::remove(workspace / "gone.txt");
  workspace.write("new.txt", "n\n");
  // Two commands in one process, one answer line for each. The mode "never" only measures, so the
  // commit is null and the second run sees the same state as the first.
  run = run_orvane_cmd({"git", "save", folder, url, "never", "git", "save", folder, url, "never"});
  EXPECT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 2u);
  const json first = json::parse(run.lines[0]);
  EXPECT_EQ(json::parse(run.lines[1]), first);
  // The expected stream lists the removed file and the new one in path order; big.bin is absent
  // from it.
  EXPECT_EQ(first["pending"], python_fingerprint(workspace.folder(), json::parse(R"([["gone.txt",512],["new.txt",128]])")));
  EXPECT_EQ(first["commit"], nullptr);

  ::usleep(20'000);
  // Same name and same bytes, but written at least 20 ms later. The pending value must change all
  // the same, so it cannot rest on content alone.
  workspace.write("new.txt", "n\n");
  run = run_orvane_cmd({"git", "save", folder, url, "never"});
  const json touched = answer_of(run);
  ASSERT_TRUE(touched["pending"].is_string());
  EXPECT_NE(touched["pending"], first["pending"]);

  // Passes the value measured just above. The folder was not touched in between, so the condition
  // holds and the save commits; the value in first would already be stale.
  run = run_orvane_cmd({"git", "save", folder, url, "if-unchanged:" + touched["pending"].get<std::string>(),
                        "--header", "Cookie: sid=s1", "--author", "Kim", "kim@school.kr", "--message", "주문"});
  EXPECT_EQ(run.code, 0) << run.error_text;
  const json committed = answer_of(run);
  EXPECT_EQ(committed["pending"], nullptr);
  ASSERT_TRUE(committed["commit"].is_string());
  EXPECT_EQ(git(bare, {"log", "-1", "--format=%an|%s", "main"}), "Kim|주문");
  EXPECT_EQ(git(bare, {"cat-file", "-t", "main:gone.txt"}, true), "");
}

TEST(GitCommand, FailuresPrintErrorsAndExitWithOne) {
  Team team;
  Workspace& workspace = team.workspace;
  const fs::path& bare = team.bare;
  const std::string& url = team.url;
  const std::string folder = workspace.folder().string();

  // An empty remote: fetch answers null.
  auto run = run_orvane_cmd({"git", "open", folder, url, "git", "fetch", folder, url, "--header", "Cookie: sid=s1"});
  // Status 0 for the whole chain: a remote without commits is an ordinary answer, not an error.
  EXPECT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[1], "null");

  workspace.write("a.txt", "a");
  // Leaves out the Cookie header the other saves send, so the push fails, after the commit has
  // been made locally.
  run = run_orvane_cmd({"git", "save", folder, url, "now"});
  EXPECT_EQ(run.code, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_TRUE(run.lines[0].starts_with("ERR: push: ")) << run.lines[0];
  EXPECT_EQ(git(bare, {"rev-parse", "--verify", "-q", "main"}, true), "");

  // Delivers the commit the failed save left behind: no new save runs in between, yet both main
  // branches end up equal.
  run = run_orvane_cmd({"git", "push", folder, url, "--header", "Cookie: sid=s1"});
  EXPECT_EQ(run.code, 0) << run.error_text;
  EXPECT_EQ(run.lines, std::vector<std::string>{"null"});
  EXPECT_EQ(git(bare, {"rev-parse", "main"}), git(workspace.folder(), {"rev-parse", "main"}));

  run = run_orvane_cmd({"git", "save", folder, url, "sometimes"});
  // An unknown mode word exits with 2, which keeps a malformed command apart from a failed
  // operation, which exits with 1.
  EXPECT_EQ(run.code, 2);
}

}  // namespace
}  // namespace orvane
