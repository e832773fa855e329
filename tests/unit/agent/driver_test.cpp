// agent_send and the request driver in one process: a run from the send to
// "done", queued steering, a send right after "done", the failure path
// before the step loop, undo's busy mark and the order entry of team mode.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "agent/chat_store.h"
#include "agent/driver.h"
#include "agent/order.h"
#include "agent/tools/undo.h"
#include "driver_support.h"

namespace orvane::driver_test {
namespace {

// Sends to the fixed conversation "act-1" with the base prompt "BASE", so the busy checks below
// can name the same conversation. The answer says only how the send was taken, "started" or
// "queued"; the outcome of the run itself comes later as events.
Result<std::string> send(const App& app, std::uint32_t id, const fs::path& dir, const std::string& text,
                         std::optional<std::string> mode = std::nullopt) {
  return agent::agent_send(app.app(), id, "act-1", dir.string(), "BASE", text, mode);
}

TEST_F(DriverTest, RefusedSendsChangeNothing) {
  App app;
  // Both arguments are bad here, the folder and the blank text. Getting the folder error shows
  // that the folder is checked before the message.
  const auto outside = send(app, 1, folders.root / "elsewhere", " ");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "작업 폴더가 아니에요");
  // The folder is now the valid one, so only the text can be refused: tabs and newlines count as
  // blank just as spaces do.
  const auto blank = send(app, 1, activity, " \n\t\n");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "빈 메시지예요");
  // A refused send must leave no busy mark behind, since a marked conversation answers "queued" to
  // later sends with no driver there to take them.
  EXPECT_FALSE(app.state->contains_busy("act-1"));
  EXPECT_TRUE(server.log_of("/api/v1/chat/completions").empty());
}

TEST_F(DriverTest, RunWritesAFileThenUndoRemovesIt) {
  // The first reply asks for a tool and the second is plain text, which ends the run. That makes
  // two steps and so the two chat requests counted below.
  script_chat({tool_call_entry("w1", "write_file", R"({"path":"hello.txt","content":"hi"})"), text_entry("다 했어요")});
  App app;
  ASSERT_EQ(send(app, 5, activity, "make hello", "Plan"), "started") << "\"Plan\" is not plan";
  const auto kinds = app.wait_for_end(5);
  // Must stay an ASSERT: with fewer than two kinds, the unsigned size() - 2 below would wrap
  // around and index far outside the vector.
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[kinds.size() - 2], "changes");
  EXPECT_EQ(kinds.back(), "done");
  for (const json& event : app.agent_events()) {
    if (event["kind"] == "changes") {
      EXPECT_EQ(event["files"], 1);
    }
  }
  EXPECT_TRUE(fs::exists(activity / "hello.txt"));
  // There is no wait between seeing "done" and this check, so the driver has to clear the busy
  // mark before it sends its final event.
  EXPECT_FALSE(app.state->contains_busy("act-1"));

  const auto stored = agent::load_chat(activity).value();
  // One user message, the assistant's tool call, the tool's result and the closing assistant text
  // make four.
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[0], (json{{"role", "user"}, {"content", "make hello"}}));
  EXPECT_EQ(stored[3], (json{{"role", "assistant"}, {"content", "다 했어요"}}));

  EXPECT_EQ(server.log_of("/api/v1/models").size(), 2u);
  const auto chats = server.log_of("/api/v1/chat/completions");
  ASSERT_EQ(chats.size(), 2u);
  const std::string system = chats[0]["body"]["messages"][0]["content"];
  EXPECT_TRUE(system.starts_with("BASE"));
  // The send passed "Plan" with a capital letter. The mode is matched exactly, so this run gets
  // the Build section and may write the file.
  EXPECT_NE(system.find("# Mode: Build"), std::string::npos);
  EXPECT_EQ(chats[0]["headers"]["x-orvane-kind"], "chat");
  EXPECT_EQ(chats[0]["headers"]["x-orvane-run"].get<std::string>().size(), 36u);

  // Undo takes back the one file the run wrote and uses up its snapshot, which is why the second
  // call finds nothing and answers an error.
  ASSERT_EQ(agent::agent_undo(*app.state, "act-1", activity.string()), 1u);
  EXPECT_FALSE(fs::exists(activity / "hello.txt"));
  const auto again = agent::agent_undo(*app.state, "act-1", activity.string());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "되돌릴 변경이 없어요");
  EXPECT_FALSE(app.state->contains_busy("act-1")) << "undo removes its busy mark on every path";
}

TEST_F(DriverTest, QueuedTextReachesTheModelAndASendAfterDoneStartsANewRun) {
  json slow = tool_call_entry("l1", "list_files", "{}");
  // Holds back the first reply so that the second send arrives while run 1 is still busy. Without
  // the delay run 1 could end first and the send would answer "started".
  slow["delay_ms"] = 1500;
  // Run 1 uses two entries, the tool call and "first done", although two texts were sent. The
  // third is left for run 3, so a driver started for the queued text would upset the order.
  script_chat({slow, text_entry("first done"), text_entry("second done")});
  App app;
  ASSERT_EQ(send(app, 1, activity, "first"), "started");
  EXPECT_EQ(send(app, 2, activity, "while busy"), "queued");
  app.wait_for_end(1);
  const auto chats = server.log_of("/api/v1/chat/completions");
  ASSERT_EQ(chats.size(), 2u) << "one driver";
  // The queued text is added after the tool result, so it is the last message of run 1's second
  // request.
  EXPECT_EQ(chats[1]["body"]["messages"].back(), (json{{"role", "user"}, {"content", "while busy"}}));

  // Sent with no pause after the final event. It would answer "queued" and never run if "done"
  // went out while the conversation was still marked busy.
  ASSERT_EQ(send(app, 3, activity, "after done"), "started");
  const auto kinds = app.wait_for_end(3);
  EXPECT_EQ(kinds.back(), "done");
  EXPECT_EQ(agent::load_chat(activity).value().back(), (json{{"role", "assistant"}, {"content", "second done"}}));
}

TEST_F(DriverTest, RuntimesMissingSendsOnlyTheError) {
  const fs::path broken = folders.root / "broken";
  test_support::write_resources(broken, test_support::fixture_runtime_entries(),
                                    test_support::fixture_manifest("rt-broken"));
  // The temporary stream is closed at the end of this statement, so the damaged archive is fully
  // on disk before the run reads it.
  std::ofstream(broken / "runtimes.tar.gz", std::ios::trunc) << "not an archive";
  folders.environment.set("ORVANE_RESOURCES_DIR", broken.string());
  App app;
  // Unpacking the runtimes belongs to the run and not to the send, so the send still succeeds and
  // the failure shows only as an event.
  ASSERT_EQ(send(app, 9, activity, "hi"), "started");
  const auto kinds = app.wait_for_end(9);
  // Compares the whole list: a run that fails before the step loop sends no "changes" before its
  // final event, unlike a finished one.
  ASSERT_EQ(kinds, std::vector<std::string>{"error"});
  for (const json& event : app.agent_events()) EXPECT_EQ(event["status"], 0);
  EXPECT_FALSE(fs::exists(activity / ".orvane" / "undo"));
  EXPECT_FALSE(app.state->contains_busy("act-1"));
  EXPECT_EQ(agent::load_chat(activity).value().size(), 1u) << "the user message stays";
}

TEST_F(DriverTest, UndoRefusesWhileBusyAndSendsQueueDuringUndo) {
  App app;
  // The mark is set by hand and no driver runs, so the conversation stays busy for the whole test
  // and nothing takes the queued text.
  app.state->insert_busy("act-1");
  const auto refused = agent::agent_undo(*app.state, "act-1", activity.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "AI가 작업 중이에요. 끝난 뒤에 되돌려 주세요.");
  EXPECT_TRUE(app.state->contains_busy("act-1")) << "a mark that is not undo's stays";
  EXPECT_EQ(send(app, 1, activity, "queued meanwhile"), "queued");
}

TEST_F(DriverTest, EmptyRunsLeaveNoSnapshotAndFiveAreKept) {
  App app;
  // Seven old snapshots, 1000 to 1006, are two more than are kept. The run changes no file and so
  // adds none of its own, which leaves five.
  for (int run = 0; run < 7; ++run) {
    fs::create_directories(activity / ".orvane" / "undo" / std::to_string(1000 + run));
    std::ofstream(activity / ".orvane" / "undo" / std::to_string(1000 + run) / "manifest.json")
        << R"({"files":[]})";
  }
  script_chat({text_entry("nothing to change")});
  ASSERT_EQ(send(app, 4, activity, "hi"), "started");
  app.wait_for_end(4);
  for (const json& event : app.agent_events()) {
    if (event["kind"] == "changes") {
      EXPECT_EQ(event["files"], 0);
    }
  }
  std::size_t kept = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(activity / ".orvane" / "undo")) ++kept;
  EXPECT_EQ(kept, 5u);
}

TEST_F(DriverTest, OrderRunFeedsTheObserverAndAnswersTheResult) {
  script_chat({text_entry("  지도를 추가했어요 ")});
  App app;
  // The list and its mutex are held by shared pointers copied into the observer, so they live as
  // long as the observer does. The lock is needed because events may come from another thread.
  auto seen = std::make_shared<std::vector<json>>();
  auto seen_mutex = std::make_shared<std::mutex>();
  agent::Observer observer = std::make_shared<const std::function<void(const json&)>>([seen, seen_mutex](const json& e) {
    std::lock_guard lock(*seen_mutex);
    seen->push_back(e);
  });
  // Returns only when the run has ended, so the result can be checked without wait_for_end. The
  // true selects Plan mode, as the system prompt below shows.
  const auto ended = agent::run_order(app.app(), "act-1", activity, "BASE", observer, 1u << 30, true, "[민지] 지도");
  EXPECT_EQ(ended.kind, agent::OrderEnd::Kind::done);
  // The scripted reply has spaces around it; the order's result is trimmed.
  EXPECT_EQ(ended.text, "지도를 추가했어요");
  ASSERT_FALSE(seen->empty());
  EXPECT_EQ(seen->back()["kind"], "done");
  for (const json& event : *seen) EXPECT_NE(event["kind"], "changes") << "changes go to the page only";
  const auto chats = server.log_of("/api/v1/chat/completions");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0]["headers"]["x-orvane-kind"], "order");
  const std::string system = chats[0]["body"]["messages"][0]["content"];
  EXPECT_NE(system.find("# Mode: Plan"), std::string::npos);
  EXPECT_EQ(agent::load_chat(activity).value()[0], (json{{"role", "user"}, {"content", "[민지] 지도"}}));

  app.state->insert_busy("act-1");
  // Unlike agent_send, an order is not queued on a busy conversation: it is refused at once and
  // its text is the reason.
  const auto busy = agent::run_order(app.app(), "act-1", activity, "BASE", observer, 2, false, "x");
  EXPECT_EQ(busy.kind, agent::OrderEnd::Kind::not_started);
  EXPECT_EQ(busy.text, "AI가 아직 다른 작업 중이에요");
}

TEST(OrderResult, NewestAssistantTextAfterTheLastUserMessage) {
  const json user{{"role", "user"}, {"content", "u"}};
  // The newest assistant message has null content, as one that only calls tools may have, so the
  // search goes back to " a " and trims it.
  EXPECT_EQ(agent::order_result({user, {{"role", "assistant"}, {"content", " a "}},
                                 {{"role", "assistant"}, {"content", nullptr}}}),
            "a");
  // "old" stands before the last user message and so answers an earlier request. With nothing
  // after that message the fixed text is used, as it is for an empty list.
  EXPECT_EQ(agent::order_result({{{"role", "assistant"}, {"content", "old"}}, user}), "완료했어요.");
  EXPECT_EQ(agent::order_result({}), "완료했어요.");
}

}  // namespace
}  // namespace orvane::driver_test
