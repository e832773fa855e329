// app_deploy of an activity whose team loop runs: the folder is synchronised
// with the team repository first and the upload names the commit it holds.
#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "support/git_command.h"

namespace orvane {
namespace {

using deploy_test::DeployWorld;
using deploy_test::wait_until;
using namespace std::chrono_literals;

json activity_ids() { return {{"activityId", "a1"}}; }

// The activity's TeamState as team_state answers it (null without a loop).
json team_state(const DeployWorld& world) {
  auto answer = world.call("team_state", activity_ids());
  if (!answer) return nullptr;
  auto state = parse_json(*answer);
  return state ? *state : json();
}

TEST(AppDeploy, WithATeamLoopTheLeaderSyncsFirstAndUploadsTheFoldersMain) {
  DeployWorld world;
  world.fixture_app();
  const std::string dir = world.activity.folder().string();
  ASSERT_TRUE(world.call("team_start", {{"projectId", "p1"},
                                        {"activityId", "a1"},
                                        {"dir", dir},
                                        {"system", "system"},
                                        {"title", "우리 앱"}}));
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

}  // namespace
}  // namespace orvane
