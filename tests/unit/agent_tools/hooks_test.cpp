// The integer argument reader, the running-command hook and the cancel poll.
#include "agent/tools/hooks.h"

#include <gtest/gtest.h>

#include "agent/recording_host.h"
#include "support/poll.h"
#include "util/process.h"
#include "util/rt.h"

namespace orvane {
namespace {

TEST(IntegerArgument, Forms) {
  struct Case {
    const char* arguments;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {R"({"limit":50})", 50},
      {R"({"limit":"50"})", 50},
      {R"({"limit":" 50 "})", 50},
      {R"({"limit":"+50"})", 50},
      {R"({"limit":"\t+7\n"})", 7},
      {R"({"limit":0})", 0},
      {R"({"limit":"18446744073709551615"})", 18446744073709551615ull},
      {R"({"limit":18446744073709551615})", 18446744073709551615ull},
      {R"({"limit":"18446744073709551616"})", std::nullopt},
      {R"({"limit":"99999999999999999999"})", std::nullopt},
      {R"({"limit":"-5"})", std::nullopt},
      {R"({"limit":"5.5"})", std::nullopt},
      {R"({"limit":"5e2"})", std::nullopt},
      {R"({"limit":5.5})", std::nullopt},
      {R"({"limit":5.0})", std::nullopt},
      {R"({"limit":-5})", std::nullopt},
      {R"({"limit":""})", std::nullopt},
      {R"({"limit":"   "})", std::nullopt},
      {R"({"limit":"+"})", std::nullopt},
      {R"({"limit":"-"})", std::nullopt},
      {R"({"limit":"++5"})", std::nullopt},
      {R"({"limit":"+ 5"})", std::nullopt},
      {R"({"limit":null})", std::nullopt},
      {R"({"limit":true})", std::nullopt},
      {R"({"limit":[5]})", std::nullopt},
      {R"({"limit":{"a":5}})", std::nullopt},
      {R"({"other":5})", std::nullopt},
      {R"([5])", std::nullopt},
      {R"(5)", std::nullopt},
  };
  for (const auto& test : cases) {
    const auto arguments = parse_json(test.arguments);
    ASSERT_TRUE(arguments) << test.arguments;
    EXPECT_EQ(agent::integer_argument(*arguments, "limit"), test.value) << test.arguments;
  }
}

TEST(RunningHook, RecordsAndForgetsTheRunsProcessGroup) {
  auto state = std::make_shared<agent::AgentState>();
  auto hook = agent::running_hook(state, 7);
  hook(4242);
  EXPECT_EQ(state->proc_of(7), 4242);
  hook(4343);
  EXPECT_EQ(state->proc_of(7), 4343) << "a later group replaces the entry";
  hook(std::nullopt);
  EXPECT_EQ(state->proc_of(7), std::nullopt);
  agent::running_hook(nullptr, 7)(1);  // no state: nothing to record, no crash
}

// The hook puts a real command's group on record, so a cancel from outside
// kills the whole group (a grandchild too); the poll then sees the mark.
TEST(RunningHook, CancelKillsTheRecordedGroupAndThePollSeesIt) {
  agent::RecordingHost host(9);
  auto hook = agent::running_hook(host);
  auto poll = agent::cancel_poll(host);
  process::Command command;
  command.argv = {"/bin/sh", "-c", "sleep 30 & wait"};
  auto child = process::spawn(command);
  ASSERT_TRUE(child) << child.error();
  hook(child->process_group());
  EXPECT_FALSE(poll());
  host.cancel();
  EXPECT_TRUE(poll());
  // The cancel ends the group on the blocking pool; the leader is reaped here
  // only once that end is done: an owner that reaps it first takes away the
  // id the end kills the rest of the group by (the agent's runner then ends
  // the rest by its mark).
  ASSERT_TRUE(rt::wait_idle(std::chrono::seconds(30))) << "the cancel's end never finished";
  auto status = child->wait_for(std::chrono::seconds(20));
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(status->has_value()) << "the group was not killed";
  // Its leader is asked first (SIGTERM); what is left of its group is killed.
  EXPECT_EQ((*status)->signal, SIGTERM);
  EXPECT_TRUE(test_support::wait_until([&] { return ::killpg(child->process_group(), 0) != 0; }))
      << "the rest of the group runs on";
  EXPECT_EQ(host.state()->proc_of(9), child->process_group()) << "only the hook removes the entry";
  hook(std::nullopt);
  EXPECT_EQ(host.state()->proc_of(9), std::nullopt);
}

TEST(CancelPoll, ARunWithoutACommandIsMarkedOnly) {
  agent::RecordingHost host(3);
  auto poll = agent::cancel_poll(host);
  EXPECT_FALSE(poll());
  host.cancel();
  EXPECT_TRUE(poll());
  EXPECT_EQ(host.state()->proc_of(3), std::nullopt);
}

}  // namespace
}  // namespace orvane
