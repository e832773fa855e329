// team_start and team_stop on a headless application: one loop per
// activity, texts updated in place, and the entry gone after a stop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/classroom.h"
#include "support/dispatch.h"
#include "support/environment.h"
#include "support/headless_app.h"
#include "team/start.h"

namespace orvane::team {
namespace {

using namespace std::chrono_literals;

TEST(TeamStart, OneLoopPerActivityAndAStopRemovesIt) {
  test_support::TempEnvironment env{{"workspace/p1/a1", "server", "data"}};
  test_support::Classroom classroom{env.root / "server"};
  // Set before the app is built and a loop is started, so both find the test classroom's address
  // in the environment.
  env.environment.set("ORVANE_SERVER", classroom.origin());
  auto test = test_support::headless_app();
  auto registry = test.app.state<TeamRegistry>();
  ASSERT_TRUE(registry);
  auto dir = (env.workspace / "p1" / "a1").string();

  // A title of blanks counts as no title, so the loop gets the default one checked below.
  ASSERT_TRUE(team_start(test.app, registry, "p1", "a1", dir, "first", std::string("  ")));
  // This handle is kept past the stop, so the loop's last snapshot can still be read once the
  // registry has dropped it.
  auto shared = registry->get("a1");
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->title(), "우리 앱");
  EXPECT_EQ(shared->system(), "first");

  // The same activity again: the system text is replaced and the title trimmed, both on the
  // existing loop.
  ASSERT_TRUE(team_start(test.app, registry, "p1", "a1", dir, "second", std::string(" 지도 앱 ")));
  EXPECT_EQ(registry->get("a1"), shared) << "a second start keeps the loop";
  EXPECT_EQ(shared->system(), "second");
  EXPECT_EQ(shared->title(), "지도 앱");
  // No title at all leaves the current one in place, whereas the blank title of the first start
  // gave the default.
  ASSERT_TRUE(team_start(test.app, registry, "p1", "a1", dir, "third", std::nullopt));
  EXPECT_EQ(shared->title(), "지도 앱");

  team_stop(*registry, "a1");
  // The stop returns before the loop has ended, so the entry is polled for up to 30 seconds. The
  // check after the loop tells a removed entry from a timeout.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (registry->get("a1") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(registry->get("a1"));
  EXPECT_TRUE(team_state(*registry, "a1").is_null());
  EXPECT_FALSE(shared->snapshot().role);
}

// The page's calls, sent one after another without waiting: the folder is
// resolved off the delivering thread, and a state and a stop asked right
// after a start find the loop it added.
TEST(TeamStart, CallsSentTogetherApplyInCallOrder) {
  test_support::TempEnvironment env{{"workspace/p1/a1", "server", "data"}};
  test_support::Classroom classroom{env.root / "server"};
  env.environment.set("ORVANE_SERVER", classroom.origin());
  auto test = test_support::headless_app();
  auto registry = test.app.state<TeamRegistry>();
  const json start = {{"projectId", "p1"}, {"activityId", "a1"}, {"dir", (env.workspace / "p1" / "a1").string()},
                      {"system", "s"}, {"title", "지도 앱"}};
  const json activity = {{"activityId", "a1"}};

  // None of the four answers is awaited before the next call goes out. Waiting in between would
  // hide a start that adds its loop too late for the calls behind it.
  auto started = test_support::dispatch_call(test.app, "team_start", start);
  auto state = test_support::dispatch_call(test.app, "team_state", activity);
  auto taken = test_support::dispatch_call(test.app, "team_takeover", activity);
  auto stopped = test_support::dispatch_call(test.app, "team_stop", activity);
  // A bounded wait for each answer comes first, so a call that gets no reply fails the test
  // instead of blocking in get().
  for (auto* answer : {&started, &state, &taken, &stopped}) ASSERT_EQ(answer->wait_for(1min), std::future_status::ready);
  EXPECT_EQ(started.get(), Result<std::string>("null"));
  const auto seen = state.get();
  ASSERT_TRUE(seen) << seen.error();
  // The text "null" is what a state call answers when no loop exists for the activity, so a
  // successful reply alone would prove nothing.
  EXPECT_NE(*seen, "null") << "team_state did not find the loop team_start added";
  EXPECT_EQ(taken.get(), Result<std::string>("null")) << "team_takeover did not find the loop";
  EXPECT_EQ(stopped.get(), Result<std::string>("null"));
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (registry->get("a1") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(registry->get("a1")) << "the stop sent right after the start did not end the loop";
}

}  // namespace
}  // namespace orvane::team
