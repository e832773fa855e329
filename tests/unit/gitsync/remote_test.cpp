// Push and fetch over HTTP against the test class server's git route (git
// http-backend): the cookie header, a refusing hook, a teammate's push first,
// an empty remote; origin/main and the remote never move on a failure.
#include <fstream>
#include <gtest/gtest.h>

#include "support/classroom.h"
#include "gitsync/gitsync.h"
#include "support.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::Workspace;
namespace fs = std::filesystem;

// Default headers for Team::save(). A test signs out by passing an empty list instead, so any
// request made that way reaches the server without a session.
const std::vector<std::string> cookie = {"Cookie: sid=s1"};

// Member order matters here: classroom, bare and url are all built from workspace, so it has to be
// declared first. Destruction runs in reverse, so the repository handle is released before the
// server and the folder under it.
struct Team {
  Workspace workspace;
  test_support::Classroom classroom{workspace.root() / "server"};
  fs::path bare = workspace.root() / "server" / "classroom-root" / "git" / "team.git";
  std::string url = classroom.url("/git/team.git");
  Repository repository;

  // The bare repository must sit under the server's own git folder, at the path that the URL
  // names. ASSERT_ macros return from the function and cannot be used in a constructor, so a
  // failed open is only recorded and leaves repository empty.
  Team() {
    fs::create_directories(bare.parent_path());
    git(bare.parent_path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    auto opened = open(workspace.folder(), url);
    EXPECT_TRUE(opened) << opened.error();
    if (opened) repository = std::move(*opened);
  }
  Result<Saved> save(SaveMode mode, const std::vector<std::string>& headers = cookie) {
    return save_in(repository.get(), url, headers, {}, "Save changes", mode);
  }
  // With --verify -q, rev-parse prints nothing for a missing branch, so an absent reference reads
  // as an empty string. The same holds for tracking(), and the fetch test compares against "" for
  // that reason.
  std::string remote_main() { return git(bare, {"rev-parse", "--verify", "-q", "main"}, true); }
  std::string tracking() { return git(workspace.folder(), {"rev-parse", "--verify", "-q", "origin/main"}, true); }
  // Git runs the update hook once per reference before moving it, and a non-zero exit declines
  // that reference. The temporary stream closes at the end of its statement, so the script is
  // complete before it is made executable; git ignores a hook without that bit.
  void refuse_pushes() {
    std::ofstream(bare / "hooks/update") << "#!/bin/sh\nexit 1\n";
    fs::permissions(bare / "hooks/update", fs::perms::owner_all);
  }
};

TEST(Remote, SaveNowPushesWithTheCookie) {
  Team team;
  team.workspace.write("a.txt", "a\n");
  auto saved = team.save(SaveMode::now());
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(saved->commit);
  EXPECT_EQ(team.remote_main(), to_hex(*saved->commit));
  EXPECT_EQ(team.tracking(), to_hex(*saved->commit));
  EXPECT_EQ(git(team.bare, {"log", "-1", "--format=%s", "main"}), "Save changes");
  // Without this flag the test would also pass if the log held no git request at all, since the
  // loop would then check nothing.
  bool saw_cookie = false;
  for (const json& entry : team.classroom.log()) {
    if (!entry["path"].get<std::string>().starts_with("/git/team.git/")) continue;
    EXPECT_EQ(entry["headers"].value("cookie", ""), "sid=s1") << entry["path"];
    saw_cookie = true;
  }
  EXPECT_TRUE(saw_cookie);
}

TEST(Remote, FailedPushesLeaveEverythingWhereItWas) {
  Team team;
  team.workspace.write("a.txt", "a\n");
  auto first = team.save(SaveMode::now());
  ASSERT_TRUE(first) << first.error();
  const std::string pushed = to_hex(*first->commit);

  // No cookie: the server answers 401 and libgit2 has no credentials to offer.
  team.workspace.write("a.txt", "b\n");
  auto signed_out = team.save(SaveMode::now(), {});
  ASSERT_FALSE(signed_out);
  EXPECT_TRUE(signed_out.error().starts_with("push: ")) << signed_out.error();
  // A missing login must not read like a hook's refusal, which the next stage reports as
  // "refused".
  EXPECT_EQ(signed_out.error().find("refused"), std::string::npos) << signed_out.error();
  EXPECT_EQ(team.remote_main(), pushed);
  EXPECT_EQ(team.tracking(), pushed);
  // The commit is made before the push, so a failed push leaves it on the local main while
  // origin/main stays behind.
  const std::string waiting = git(team.workspace.folder(), {"rev-parse", "main"});
  EXPECT_NE(waiting, pushed);

  // A hook on the server refuses: the server's reason is reported.
  team.refuse_pushes();
  auto refused = team.save(SaveMode::never());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "push: refused (hook declined)");
  EXPECT_EQ(team.remote_main(), pushed);
  EXPECT_EQ(team.tracking(), pushed);

  // With the hook gone a measuring save pushes the waiting commit.
  fs::remove(team.bare / "hooks/update");
  auto later = team.save(SaveMode::never());
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE(later->commit);
  EXPECT_EQ(team.remote_main(), waiting);
  EXPECT_EQ(team.tracking(), waiting);
}

TEST(Remote, TeammatePushedFirst) {
  Team team;
  team.workspace.write("a.txt", "a\n");
  auto first = team.save(SaveMode::now());
  ASSERT_TRUE(first) << first.error();

  // Another clone pushes a commit this folder has never seen.
  const fs::path other = team.workspace.root() / "other";
  // A header given with -c applies to this one command and is not written to the clone's
  // configuration, so the push below has to repeat it.
  git(team.workspace.root(), {"-c", "http.extraHeader=Cookie: sid=s2", "clone", "-q", team.url, other.string()});
  std::ofstream(other / "b.txt") << "b\n";
  git(other, {"add", "b.txt"});
  git(other, {"commit", "-q", "-m", "teammate"});
  git(other, {"-c", "http.extraHeader=Cookie: sid=s2", "push", "-q", "origin", "main"});
  const std::string theirs = team.remote_main();

  team.workspace.write("a.txt", "mine\n");
  // Either wording is accepted, because the message depends on whether the remote's commit is
  // already known to the local object store.
  auto saved = team.save(SaveMode::now());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error() == "push: cannot push non-fastforwardable reference" ||
              (saved.error().starts_with("push: ") &&
               saved.error().ends_with("contains commits that are not present locally.")))
      << saved.error();
  EXPECT_EQ(team.remote_main(), theirs);
  EXPECT_EQ(team.tracking(), to_hex(*first->commit));

  // Once fetched, the refusal is the non-fast-forward one.
  ASSERT_TRUE(fetch(team.repository.get(), team.url, cookie));
  // Both sides now have a commit on top of the first one. The teammate's commit is present locally
  // after the fetch, so ancestry can be checked and one exact message is expected.
  auto again = push(team.repository.get(), team.url, cookie);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "push: cannot push non-fastforwardable reference");
  EXPECT_EQ(team.remote_main(), theirs);
}

TEST(Remote, FetchFollowsTheRemoteAndPrunesAStaleTrackingReference) {
  Team team;
  // An empty remote: nothing, and a stale origin/main goes.
  team.workspace.write("a.txt", "a\n");
  ASSERT_TRUE(commit_all(team.repository.get(), {}, "local"));
  // Forges a tracking reference for a branch the remote does not have, so that the fetch has
  // something to prune.
  git(team.workspace.folder(), {"update-ref", "refs/remotes/origin/main", "main"});
  auto empty = fetch(team.repository.get(), team.url, cookie);
  ASSERT_TRUE(empty) << empty.error();
  // Success with an empty optional means the remote has no main; a failure would be an error in
  // the Result instead.
  EXPECT_FALSE(*empty);
  EXPECT_EQ(team.tracking(), "");

  ASSERT_TRUE(push(team.repository.get(), team.url, cookie));
  auto fetched = fetch(team.repository.get(), team.url, cookie);
  ASSERT_TRUE(fetched) << fetched.error();
  ASSERT_TRUE(*fetched);
  EXPECT_EQ(to_hex(**fetched), team.remote_main());

  auto signed_out = fetch(team.repository.get(), team.url, {});
  ASSERT_FALSE(signed_out);
  EXPECT_TRUE(signed_out.error().starts_with("fetch: ")) << signed_out.error();
}

}  // namespace
}  // namespace orvane::gitsync
