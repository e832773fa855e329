// The agent's state: busy marks and their guard, cancellation (also of a run
// number without a live run, and of a running shell command's group), the
// questions other subsystems ask, and run identifiers.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <set>

#include "agent/commands.h"
#include "agent/state.h"
#include "support.h"
#include "support/poll.h"
#include "util/process.h"

namespace orvane {
namespace {

TEST(AgentState, InsertingBusyReportsAnEarlierMark) {
  agent::AgentState state;
  EXPECT_FALSE(state.insert_busy("a1"));
  EXPECT_TRUE(state.insert_busy("a1"));
  EXPECT_FALSE(state.insert_busy("a2"));
  state.remove_busy("a1");
  EXPECT_FALSE(state.contains_busy("a1"));
  EXPECT_TRUE(state.contains_busy("a2"));
}

TEST(BusyGuard, RemovesTheMarkOnEveryPath) {
  auto state = std::make_shared<agent::AgentState>();
  {
    auto guard = agent::BusyGuard::acquire(state, "a1");
    ASSERT_TRUE(guard);
    EXPECT_TRUE(state->contains_busy("a1"));
    // A second run of the same conversation does not get the mark.
    EXPECT_FALSE(agent::BusyGuard::acquire(state, "a1"));
  }
  EXPECT_FALSE(state->contains_busy("a1"));

  // Through an exception, and after a move into another owner.
  try {
    auto guard = agent::BusyGuard::acquire(state, "a1");
    auto moved = std::move(*guard);
    guard.reset();  // the moved-from guard removes nothing
    EXPECT_TRUE(state->contains_busy("a1"));
    throw std::runtime_error("run failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state->contains_busy("a1"));

  // Released early, the mark of a later run is not touched at the end.
  {
    auto guard = agent::BusyGuard::acquire(state, "a1");
    guard->release();
    EXPECT_FALSE(state->contains_busy("a1"));
    EXPECT_FALSE(state->insert_busy("a1"));
  }
  EXPECT_TRUE(state->contains_busy("a1"));
}

TEST(Cancel, NumberWithoutLiveRunStaysMarked) {
  auto test_app = agent_test::make_app();
  agent::agent_cancel(*test_app.state, 7);
  EXPECT_TRUE(agent::is_cancelled(test_app.app, 7));
  EXPECT_FALSE(agent::is_cancelled(test_app.app, 8));
  // Only the end of a run with that number clears it.
  test_app.state->clear_cancelled(7);
  EXPECT_FALSE(agent::is_cancelled(test_app.app, 7));
}

TEST(Cancel, KillsTheRunningCommandsGroup) {
  process::Command command;
  command.argv = {"sh", "-c", "sleep 30 & sleep 30; wait"};
  command.stdout_mode = process::Stdio::null;
  command.stderr_mode = process::Stdio::null;
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();

  agent::AgentState state;
  state.set_proc(3, child->process_group());
  state.set_proc(4, 999999);  // another run's entry is left alone
  agent::cancel(state, 3);

  auto status = child->wait_for(std::chrono::seconds(20));
  ASSERT_TRUE(status && *status) << "the command's group was not killed";
  // Its leader is asked first (SIGTERM); what is left of its group is killed.
  EXPECT_EQ((*status)->signal, SIGTERM);
  EXPECT_TRUE(test_support::wait_until([&] { return ::killpg(child->process_group(), 0) != 0; }))
      << "the rest of the group runs on";
  EXPECT_TRUE(state.contains_cancelled(3));
  EXPECT_EQ(state.proc_of(4), 999999);
}

TEST(Questions, AnswerFalseWithoutAgentState) {
  auto test_app = agent_test::make_app(false);
  EXPECT_FALSE(agent::is_busy(test_app.app, "a1"));
  EXPECT_FALSE(agent::is_cancelled(test_app.app, 1));

  auto with_state = agent_test::make_app();
  with_state.state->insert_busy("a1");
  EXPECT_TRUE(agent::is_busy(with_state.app, "a1"));
  EXPECT_FALSE(agent::is_busy(with_state.app, "a2"));
}

TEST(Steering, TakenWholeOldestFirstThenEmpty) {
  agent::AgentState state;
  state.push_steering("a1", "first");
  state.push_steering("a1", "second");
  state.push_steering("a2", "other");
  EXPECT_EQ(state.take_steering("a1"), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(state.take_steering("a1").empty());
  EXPECT_EQ(state.take_steering("a2"), std::vector<std::string>{"other"});
}

TEST(RunIdentifier, RandomVersion4Uuid) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = agent::new_run_identifier();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace orvane
