// app_deploy end to end: a fixture app built by its own script, packed and
// uploaded to the test class server.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>
#include <string>

#include "agent/state.h"
#include "archive.h"
#include "deploy/commands.h"
#include "support.h"
#include "support/process_ids.h"
#include "util/proc.h"

namespace orvane {
namespace {

using deploy_test::DeployWorld;
using deploy_test::read_whole;
using deploy_test::wait_until;

// Follows one deploy from the call to what the class server stored. The answer, the progress
// events, the archive and the request log are each checked, since a step can go wrong without
// changing the answer.
TEST(AppDeploy, BuildsPacksUploadsAndAnswersTheApp) {
  DeployWorld world;
  world.fixture_app();
  const std::string dir = world.activity.folder().string();
  auto answer = world.call("app_deploy", world.deploy_arguments(dir, deploy_test::kPngDataUrl));
  ASSERT_TRUE(answer) << answer.error();

  auto app = parse_ordered_json(*answer);
  ASSERT_TRUE(app);
  // Collecting the keys in the order of the ordered JSON checks the order of the fields as well as
  // their names; a new or moved field fails here.
  std::vector<std::string> keys;
  for (const auto& [key, value] : app->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "url", "base", "live", "disabled", "deployedAt",
                                            "commitSha", "gallery"}));
  EXPECT_EQ((*app)["id"], "app-1");
  EXPECT_EQ((*app)["url"], world.classroom.url("/apps/app-1/"));
  EXPECT_EQ((*app)["base"], "/apps/app-1/");
  EXPECT_EQ((*app)["live"], true);
  EXPECT_TRUE((*app)["deployedAt"].is_string());
  EXPECT_TRUE((*app)["commitSha"].is_null());

  const auto events = world.deploy_events();
  ASSERT_EQ(events.size(), 2u);
  // The events are compared as dumped text, so the order dir, message, step is part of the check.
  // There are just two events because the packages are up to date and no install step is reported.
  EXPECT_EQ(events[0], ordered_json({{"dir", dir}, {"message", "npm run build"}, {"step", "build"}}).dump());
  const std::string archive = read_whole(world.app_store("app-1") / "version-1.tar.gz");
  // The size shown is that of the compressed archive, in whole KB rounded down by the integer
  // division: 2047 bytes would read "1 KB", and anything under 1024 bytes "0 KB".
  EXPECT_EQ(events[1], ordered_json({{"dir", dir}, {"message", std::to_string(archive.size() / 1024) + " KB"},
                                     {"step", "upload"}})
                           .dump());

  ASSERT_GE(archive.size(), 10u);
  // The length 10 is passed because the literal holds zero bytes; without it the string would end
  // after the first three. The time field of the gzip header is among those zeros, so the moment
  // of packing does not show in the bytes.
  EXPECT_EQ(archive.substr(0, 10), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10));
  const auto entries = deploy_test::read_archive(archive);
  const auto names = deploy_test::names_of(entries);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "public/");
  EXPECT_EQ(names.back(), "server.js");
  for (const auto& entry : entries) {
    EXPECT_NE(entry.name, "extra.txt");
    EXPECT_EQ(entry.uid, 0) << entry.name;
    EXPECT_EQ(entry.gid, 0) << entry.name;
    // The built page holds the app's own base path, so that path has to be known before the build
    // runs; it can't be filled in after the upload.
    if (entry.name == "public/index.html") {
      EXPECT_NE(entry.content.find("/apps/app-1/"), std::string::npos);
    }
  }
  EXPECT_EQ(read_whole(world.app_store("app-1") / "thumb.type"), "image/png");
  EXPECT_TRUE(read_whole(world.app_store("app-1") / "thumb").starts_with("\x89PNG"));

  // Packages up to date: no install ran. The upload carried no commit.
  EXPECT_FALSE(std::filesystem::exists(world.activity / "npm-install.log"));
  const auto uploads = world.classroom.log_of("/api/desktop/apps/app-1/versions");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["query_raw"], "");
  EXPECT_EQ(uploads[0]["headers"]["content-type"], "application/gzip");
  EXPECT_EQ(uploads[0]["headers"]["cookie"], "sid=student-1");
  EXPECT_EQ(uploads[0]["headers"]["user-agent"], "Orvane/0.2.15");
  const auto prepares = world.classroom.log_of("/api/desktop/apps/prepare");
  ASSERT_EQ(prepares.size(), 1u);
  // The raw body is compared, not the parsed one, so an added field or a changed key order fails
  // as well.
  EXPECT_EQ(prepares[0]["body_raw"], R"({"activityId":"a1","projectId":"p1"})");

  // The folder can be deployed again once the first deploy ended.
  EXPECT_TRUE(world.call("app_deploy", world.deploy_arguments(dir)));
}

// Without node_modules the install step comes first, which makes three events instead of two. The
// GIF thumbnail is dropped before any request is sent for it, and the deploy still succeeds.
TEST(AppDeploy, InstallsWhenPackagesAreOutOfDateAndSkipsABadThumbnail) {
  DeployWorld world;
  world.fixture_app();
  std::filesystem::remove_all(world.activity / "node_modules");
  const std::string dir = world.activity.folder().string();
  auto answer = world.call("app_deploy", world.deploy_arguments(dir, "data:image/gif;base64,R0lGOD=="));
  ASSERT_TRUE(answer) << answer.error();
  const auto events = world.deploy_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], ordered_json({{"dir", dir}, {"message", "npm install"}, {"step", "install"}}).dump());
  // The whole log is compared, so the arguments given to npm have to be these and no others.
  EXPECT_EQ(read_whole(world.activity / "npm-install.log"), "install --no-audit --no-fund\n");
  EXPECT_TRUE(world.classroom.log_of("/api/desktop/apps/app-1/thumb").empty());
}

// The thumbnail goes up as a request of its own, and its failure is not passed on. The log holds
// one request after the 413, so it was tried and not repeated.
TEST(AppDeploy, ARefusedThumbnailDoesNotChangeTheAnswer) {
  DeployWorld world;
  world.fixture_app();
  world.classroom.load_script({{"PUT /api/desktop/apps/app-1/thumb", {{{"status", 413}, {"json", {{"error", "too big"}}}}}}});
  auto answer = world.call("app_deploy", world.deploy_arguments(world.activity.folder().string(), deploy_test::kPngDataUrl));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*parse_json(*answer))["live"], true);
  EXPECT_EQ(world.classroom.log_of("/api/desktop/apps/app-1/thumb").size(), 1u);
}

TEST(AppDeploy, Refusals) {
  DeployWorld world;
  const std::string dir = world.activity.folder().string();
  // No build script: the app text, and the folder never counts as deploying.
  world.activity.write("package.json", R"({"scripts":{"dev":"vite"}})");
  // The second round is the point: had the first refusal left the folder marked as deploying, this
  // call would get "already deploying" instead of kNoApp.
  for (int i = 0; i < 2; ++i) {
    auto answer = world.call("app_deploy", world.deploy_arguments(dir));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), deploy::kNoApp);
  }
  // Outside the workspace.
  auto outside = world.call("app_deploy", world.deploy_arguments(world.activity.root().string()));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "작업 폴더가 아니에요");
  // Checked after all three calls, so both kinds of refusal come before the first progress event
  // and before any request to the class server.
  EXPECT_TRUE(world.deploy_events().empty());
  EXPECT_TRUE(world.classroom.log().empty());
}

TEST(AppDeploy, ABusyAgentRefusesWithoutAnEvent) {
  DeployWorld world;
  world.fixture_app();
  // The guard is held for a1, the same activity id the prepare request carries in the first test.
  // It is still in scope at the last call, so release() has to free the agent explicitly.
  auto busy = agent::BusyGuard::acquire(world.test.app.state<agent::AgentState>(), "a1");
  ASSERT_TRUE(busy);
  auto answer = world.call("app_deploy", world.deploy_arguments(world.activity.folder().string()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), deploy::kAgentBusy);
  EXPECT_TRUE(world.deploy_events().empty());
  busy->release();
  EXPECT_TRUE(world.call("app_deploy", world.deploy_arguments(world.activity.folder().string())));
}

// The first deploy runs on its own thread and is held inside its build until the file go appears.
// The loop gives up after 600 rounds of 0.05 seconds, about 30 seconds. That bound matters when an
// assertion returns early, because the destructor of the std::async future waits for the first
// call to end.
TEST(AppDeploy, OneDeployPerFolderAtATime) {
  DeployWorld world;
  // The build waits until the test lets it go (bounded).
  world.fixture_app(std::string("i=0; while [ ! -f go ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n") +
                    deploy_test::kBuildScript);
  const std::string dir = world.activity.folder().string();
  auto first = std::async(std::launch::async, [&] { return world.call("app_deploy", world.deploy_arguments(dir)); });
  // The build event shows that the first deploy has already claimed the folder. Without this wait
  // the calls below could get there first and be the ones that deploy.
  ASSERT_TRUE(wait_until([&] { return world.deploy_events().size() == 1; }));
  // The spellings with trailing slashes have to meet the same claim as the plain path, which is
  // what deploying_key() provides.
  for (const std::string& same : {dir, dir + "/", dir + "//"}) {
    auto second = world.call("app_deploy", world.deploy_arguments(same));
    ASSERT_FALSE(second) << same;
    EXPECT_EQ(second.error(), "already deploying") << same;
  }
  // Nothing in this test removes go again, so the build of the last deploy leaves its waiting loop
  // at once.
  test_support::write_text(world.activity / "go", "");
  auto answer = first.get();
  ASSERT_TRUE(answer) << answer.error();
  // Over: the folder deploys again.
  EXPECT_TRUE(world.call("app_deploy", world.deploy_arguments(dir + "/")));
}

// A build that leaves a program running in the background, holding the
// build's output, ends with its own process: the deploy answers and the
// folder deploys again, and the program is ended.
TEST(AppDeploy, ABuildThatLeavesAProgramHoldingItsOutputEndsTheDeploy) {
  DeployWorld world;
  // The background sleep inherits the build's output, so reading that output to its end would take
  // 600 seconds. A process id has meaning only within its pid namespace, so the script writes the
  // namespace next to the number for process_id() to work from.
  world.fixture_app(std::string(deploy_test::kBuildScript) + "sleep 600 &\necho \"$! $(readlink /proc/$!/ns/pid)\" > held.pid\n");
  const std::string dir = world.activity.folder().string();
  auto answer = world.call("app_deploy", world.deploy_arguments(dir));
  ASSERT_TRUE(answer) << answer.error();
  const pid_t held = test_support::process_id(read_whole(world.activity / "held.pid"));
  // A value up to 1 can't be the sleep, and the wait below would then look at the wrong process.
  ASSERT_GT(held, 1);
  // Gone, or a zombie nobody has reaped yet.
  EXPECT_TRUE(wait_until([&] { return !proc::living(held); }));
  auto again = world.call("app_deploy", world.deploy_arguments(dir));
  EXPECT_TRUE(again) << again.error();
}

TEST(AppDeploy, AFailedBuildShowsItsLastLinesWithoutNpmWarnings) {
  DeployWorld world;
  // Every tenth line is followed by a warning, indented and in capitals, so the filter has to cope
  // with both.
  world.fixture_app(
      "i=1; while [ $i -le 100 ]; do echo \"line $i\"; if [ $((i % 10)) = 0 ]; then echo '  NPM WARN x'; fi; "
      "i=$((i+1)); done; exit 1\n");
  auto answer = world.call("app_deploy", world.deploy_arguments(world.activity.folder().string()));
  ASSERT_FALSE(answer);
  std::vector<std::string> printed;
  for (int i = 1; i <= 100; ++i) {
    printed.push_back("line " + std::to_string(i));
    if (i % 10 == 0) printed.push_back("  NPM WARN x");
  }
  std::string expected = "npm run build failed:\n";
  bool first = true;
  for (std::size_t i = printed.size() - 40; i < printed.size(); ++i) {
    if (printed[i] == "  NPM WARN x") continue;
    if (!first) expected += "\n";
    expected += printed[i];
    first = false;
  }
  EXPECT_EQ(answer.error(), expected);
  // A failed deploy leaves the folder free.
  world.activity.write("fixture-build.sh", deploy_test::kBuildScript);
  EXPECT_TRUE(world.call("app_deploy", world.deploy_arguments(world.activity.folder().string())));
}

// The server's own error text becomes the answer unchanged. No event is sent, because the prepare
// request comes before the build and a refusal there ends the deploy.
TEST(AppDeploy, ServerRefusalsEndTheDeploy) {
  DeployWorld world;
  world.fixture_app();
  world.classroom.load_script({{"POST /api/desktop/apps/prepare", {{{"status", 403}, {"json", {{"error", "배포가 꺼져 있어요"}}}}}}});
  auto answer = world.call("app_deploy", world.deploy_arguments(world.activity.folder().string()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "배포가 꺼져 있어요");
  EXPECT_TRUE(world.deploy_events().empty());
}

TEST(DeployingKey, TrailingAndDoubledSeparatorsAreTheSameFolder) {
  EXPECT_EQ(deploy::deploying_key("/w/p/a/"), "/w/p/a");
  EXPECT_EQ(deploy::deploying_key("/w/p//a"), "/w/p/a");
  EXPECT_EQ(deploy::deploying_key("/w/p/./a//"), "/w/p/a");
  // The root keeps its slash; stripping it like other trailing slashes would leave an empty key.
  EXPECT_EQ(deploy::deploying_key("/"), "/");
}

}  // namespace
}  // namespace orvane
