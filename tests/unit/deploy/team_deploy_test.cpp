// app_deploy of an activity whose team loop runs: the folder is synchronised
// with the team repository first and the upload names the commit it holds.
#include <gtest/gtest.h>

#include <string>

#include "archive.h"
#include "support.h"
#include "support/git_command.h"
#include "util/http.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using deploy_test::DeployWorld;
using deploy_test::read_whole;
using deploy_test::wait_until;
using deploy_test::write_text;
using namespace std::chrono_literals;

json activity_ids() { return {{"activityId", "a1"}}; }

// The activity's TeamState as team_state answers it (null without a loop).
json team_state(const DeployWorld& world) {
  auto answer = world.call("team_state", activity_ids());
  if (!answer) return nullptr;
  auto state = parse_json(*answer);
  return state ? *state : json();
}

Result<std::string> start_team(const DeployWorld& world, const std::string& dir) {
  return world.call("team_start",
                    {{"projectId", "p1"}, {"activityId", "a1"}, {"dir", dir}, {"system", "system"}, {"title", "우리 앱"}});
}

TEST(AppDeploy, WithATeamLoopTheLeaderSyncsFirstAndUploadsTheFoldersMain) {
  DeployWorld world;
  world.fixture_app();
  const std::string dir = world.activity.folder().string();
  ASSERT_TRUE(start_team(world, dir));
  ASSERT_TRUE(wait_until(
      [&] {
        const json state = team_state(world);
        return state.is_object() && state["role"] == "leader" && state["sync"]["status"] == "synced";
      },
      60s))
      << team_state(world).dump();

  auto answer = world.call("app_deploy", world.deploy_arguments(dir));
  ASSERT_TRUE(answer) << answer.error();
  const std::string main = test_support::git(world.activity.folder(), {"rev-parse", "main"});
  // The loop ends with the test; its stop releases the lease.
  ASSERT_TRUE(world.call("team_stop", activity_ids()));
  EXPECT_TRUE(wait_until([&] { return team_state(world).is_null(); }, 30s));

  const auto events = world.deploy_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], ordered_json({{"dir", dir}, {"message", ""}, {"step", "sync"}}).dump());
  EXPECT_EQ(events[1], ordered_json({{"dir", dir}, {"message", "npm run build"}, {"step", "build"}}).dump());

  const auto uploads = world.classroom.log_of("/api/desktop/apps/app-1/versions");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(test_support::is_commit_id(main)) << main;
  EXPECT_EQ(uploads[0]["query_raw"], "commit=" + main);
  EXPECT_EQ(uploads[0]["query"]["commit"], main);
  EXPECT_EQ((*parse_json(*answer))["commitSha"], main);
}

// A teammate's commit holding a link to a folder of this computer: the
// follower's sync never makes the link (a plain file with the link's text
// stands there, and the sync says so), so the deploy that follows, whose
// build copies what links point to, ships no file from outside the folder.
// A link inside the folder stays a link.
TEST(AppDeploy, AFollowerNeverDeploysWhatATeammatesOutsideLinkPointsTo) {
  DeployWorld world;
  const fs::path outside = world.activity.root() / "private";
  write_text(outside / "secret.txt", "secret");

  // Carol's device leads the team and pushed the app with the links.
  auto controlled = http::send(http::json_request("POST", world.classroom.url("/__test/team"), {{"ttl", 600}}));
  ASSERT_TRUE(controlled && controlled->ok());
  http::Request lease = http::json_request(
      "POST", world.classroom.url("/api/desktop/build/lease"),
      {{"projectId", "p1"}, {"activityId", "a1"}, {"deviceId", "carol-device"}});
  lease.headers.emplace_back("cookie", "sid=carol");
  auto leased = http::send(lease);
  ASSERT_TRUE(leased && leased->ok()) << (leased ? leased->body : leased.error());
  const fs::path bare = world.activity.root() / "classroom/classroom-root/git/p1-a1.git";
  const fs::path carol = world.activity.root() / "carol";
  fs::create_directories(bare);
  test_support::git(bare, {"init", "--bare", "-q", "-b", "main"});
  fs::create_directories(carol);
  test_support::git(carol, {"init", "-q", "-b", "main"});
  write_text(carol / "package.json", R"({"name":"fixture","scripts":{"build":"fixture build","dev":"vite"}})");
  write_text(carol / "fixture-build.sh",
             "mkdir -p dist && cp -RL public dist/public && echo s > dist/server.js\n");
  write_text(carol / "public/index.html", "<p>app</p>");
  write_text(carol / "src/logo.txt", "logo");
  fs::create_directory_symlink(outside, carol / "public/leak");
  fs::create_directory_symlink("../src", carol / "public/inside");
  test_support::git(carol, {"add", "-A"});
  test_support::git(carol, {"commit", "-q", "-m", "app"});
  test_support::git(carol, {"push", "-q", bare.string(), "main"});

  const std::string dir = world.activity.folder().string();
  ASSERT_TRUE(start_team(world, dir));
  json state;
  ASSERT_TRUE(wait_until(
      [&] {
        state = team_state(world);
        return state.is_object() && state["role"] == "follower" && state["sync"]["status"] == "synced";
      },
      60s))
      << state.dump();
  EXPECT_EQ(state["sync"]["message"], "활동 폴더 밖을 가리키는 링크는 일반 파일로 받았어요: public/leak");
  const fs::path leak = world.activity / "public/leak";
  ASSERT_TRUE(fs::exists(fs::symlink_status(leak)));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(leak)));
  if (fs::is_regular_file(fs::symlink_status(leak))) {
    EXPECT_EQ(read_whole(leak), outside.string());
  }
  EXPECT_TRUE(fs::is_symlink(world.activity / "public/inside"));

  auto answer = world.call("app_deploy", world.deploy_arguments(dir));
  ASSERT_TRUE(world.call("team_stop", activity_ids()));
  EXPECT_TRUE(wait_until([&] { return team_state(world).is_null(); }, 30s));
  ASSERT_TRUE(answer) << answer.error();
  const auto entries = deploy_test::read_archive(read_whole(world.app_store("app-1") / "version-1.tar.gz"));
  bool leak_seen = false;
  bool logo_seen = false;
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.content.find("secret"), std::string::npos) << entry.name;
    if (entry.name == "public/leak") {
      leak_seen = true;
      EXPECT_EQ(entry.content, outside.string());
    }
    if (entry.name == "public/inside/logo.txt") logo_seen = entry.content == "logo\n" || entry.content == "logo";
  }
  EXPECT_TRUE(leak_seen);
  EXPECT_TRUE(logo_seen);
}

}  // namespace
}  // namespace orvane
