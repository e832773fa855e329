// The repository steps on a kernel whose Landlock refuses every move of a
// file between folders (ABI 1, Linux 5.13 to 5.18), made here by lowering
// the ABI the program sees (ORVANE_LANDLOCK_ABI=1): its rulesets then handle
// only ABI 1's rights and the kernel applies ABI 1's rule. libgit2 writes
// each object beside its folder and moves it in, and a save moves a nested
// repository's git folder, so every step that writes runs into that rule
// where the helper confines itself with Landlock. Each step works, in the
// helper's sandbox of its own and where bwrap cannot make one.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "gitsync/confined.h"
#include "gitsync/gitsync.h"
#include "runtime/sandbox.h"
#include "support.h"
#include "support/classroom.h"
#include "support/orvane_cmd.h"
#include "util/landlock.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::read_whole;
using gitsync_test::Workspace;
namespace fs = std::filesystem;

const std::vector<std::string> kCookie = {"Cookie: sid=s1"};

// The activity folder beside the test class server's team repository, with
// ABI 1's rules forced.
struct OlderLandlock : ::testing::Test {
  Workspace workspace;
  test_support::Classroom classroom{workspace.root() / "server"};
  fs::path bare = workspace.root() / "server" / "classroom-root" / "git" / "team.git";
  fs::path home = workspace.root() / "home";
  TeamRemote remote{workspace.folder(), classroom.url("/git/team.git"), kCookie, {}};

  void SetUp() override {
    if (landlock::abi_version() == 0) GTEST_SKIP() << "this kernel offers no Landlock to lower";
    workspace.env.environment.set("ORVANE_LANDLOCK_ABI", "1");
    fs::create_directories(home);
    workspace.env.environment.set("HOME", home.string());
    std::ofstream(home / ".gitconfig") << "[user]\n\tname = Student Kim\n\temail = kim@school.example\n";
    fs::create_directories(bare.parent_path());
    git(bare.parent_path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  }

  // A teammate's commit of `file`, pushed to the team repository.
  std::string teammate_commit(const std::string& file, const std::string& text) {
    const fs::path clone = workspace.root() / "teammate";
    if (!fs::exists(clone)) git(workspace.root(), {"clone", "-q", bare.string(), clone.string()});
    git(clone, {"pull", "-q", "origin", "main"});
    std::ofstream(clone / file) << text;
    git(clone, {"add", "-A"});
    git(clone, {"commit", "-q", "-m", "teammate"});
    git(clone, {"push", "-q", "origin", "HEAD:main"});
    return git(clone, {"rev-parse", "HEAD"});
  }
};

wire::Request request_for(std::string step, const fs::path& folder) {
  wire::Request request;
  request.step = std::move(step);
  request.folder = folder;
  request.headers = kCookie;
  return request;
}

TEST_F(OlderLandlock, EveryStepWorksInTheHelpersOwnSandbox) {
  if (runtime::sandbox_support().form != runtime::SandboxForm::namespaces)
    GTEST_SKIP() << "no sandbox here: " << runtime::sandbox_support().reason;
  const fs::path folder = workspace.folder();
  workspace.write("src/app.ts", "export const app = 1;\n");
  // A nested repository, which the save moves into the git folder.
  workspace.write("vendor/lib/index.js", "module.exports = 1;\n");
  git(folder / "vendor" / "lib", {"init", "-q"});

  std::string first;
  std::string second;
  std::string backup;
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"a save with a nested repository",
       [&] {
         auto saved = confined::save_order(remote, "first");
         ASSERT_TRUE(saved) << saved.error();
         ASSERT_TRUE(saved->commit);
         first = to_hex(*saved->commit);
         EXPECT_EQ(git(bare, {"rev-parse", "main"}), first);
         EXPECT_EQ(git(bare, {"cat-file", "-t", "main:vendor/lib/index.js"}), "blob");
       }},
      {"a discard that keeps the work as a backup",
       [&] {
         workspace.write("src/app.ts", "export const app = 2;\n");
         workspace.write("src/new.ts", "export const added = true;\n");
         auto discarded = confined::discard_work(folder, "put aside");
         ASSERT_TRUE(discarded) << discarded.error();
         EXPECT_EQ(read_whole(folder / "src" / "app.ts"), "export const app = 1;\n");
         EXPECT_FALSE(fs::exists(folder / "src" / "new.ts"));
         auto backups = confined::list_backups(folder);
         ASSERT_TRUE(backups) << backups.error();
         ASSERT_FALSE(backups->empty());
         backup = backups->front().name;  // the newest
       }},
      {"an export of that backup",
       [&] {
         auto exported = confined::export_backup(folder, "a1", backup);
         ASSERT_TRUE(exported) << exported.error();
         EXPECT_EQ(read_whole(*exported / "src" / "app.ts"), "export const app = 2;\n");
       }},
      {"a revert",
       [&] {
         workspace.write("src/app.ts", "export const app = 3;\n");
         auto saved = confined::save_order(remote, "second");
         ASSERT_TRUE(saved) << saved.error();
         ASSERT_TRUE(saved->commit);
         second = to_hex(*saved->commit);
         auto reverted = confined::revert_commit(remote, second, "undo second");
         ASSERT_TRUE(reverted) << reverted.error();
         EXPECT_EQ(read_whole(folder / "src" / "app.ts"), "export const app = 1;\n");
         EXPECT_EQ(git(bare, {"log", "-1", "--format=%s", "main"}), "undo second");
       }},
      {"a fetch of a teammate's commit",
       [&] {
         const std::string theirs = teammate_commit("theirs.txt", "from a teammate\n");
         wire::Request fetch = request_for("fetch", folder);
         fetch.url = remote.url;
         auto fetched = confined::run(fetch);
         ASSERT_TRUE(fetched) << fetched.error();
         EXPECT_EQ(*fetched, json(theirs));
       }},
      {"a reset to the first save",
       [&] {
         wire::Request reset = request_for("reset", folder);
         reset.revision = first;
         auto ran = confined::run(reset);
         ASSERT_TRUE(ran) << ran.error();
         EXPECT_EQ(git(folder, {"rev-parse", "HEAD"}), first);
         EXPECT_EQ(read_whole(folder / "src" / "app.ts"), "export const app = 1;\n");
       }},
      {"a follower's step to the team's main",
       [&] {
         const std::string theirs = teammate_commit("more.txt", "more\n");
         wire::Request follow = request_for("follow", folder);
         follow.url = remote.url;
         auto followed = confined::run_saved(follow);
         ASSERT_TRUE(followed) << followed.error();
         ASSERT_TRUE(followed->head);
         EXPECT_EQ(to_hex(*followed->head), theirs);
         EXPECT_EQ(read_whole(folder / "more.txt"), "more\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Where bwrap cannot make a sandbox either, the helper runs without
// Landlock, which would refuse its moves: saves work there too.
TEST_F(OlderLandlock, SavesWorkWhereNoSandboxCanBeMade) {
  workspace.env.environment.set("ORVANE_BWRAP", (workspace.root() / "no-bwrap").string());
  const std::string folder = workspace.folder().string();
  workspace.write("src/app.ts", "export const app = 1;\n");
  workspace.write("vendor/lib/index.js", "module.exports = 1;\n");
  git(workspace.folder() / "vendor" / "lib", {"init", "-q"});
  for (const char* round : {"first", "second"}) {
    SCOPED_TRACE(round);
    workspace.write("src/app.ts", std::string("export const round = '") + round + "';\n");
    const auto run = test_support::run_orvane_cmd(
        {"git", "save", folder, remote.url, "now", "--header", kCookie.front()});
    ASSERT_EQ(run.code, 0) << run.error_text;
    EXPECT_EQ(git(bare, {"rev-parse", "main"}), git(workspace.folder(), {"rev-parse", "main"}));
  }
}

}  // namespace
}  // namespace orvane::gitsync
