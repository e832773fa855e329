// The run's host: events carry the run number as "id" and reach the observer
// before the page, each task's events in its own order; conversation changes
// go through the store; steering texts are taken once. The same generic code
// runs against the application's host and the recording test host.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "agent/call_env.h"
#include "agent/chat_store.h"
#include "agent/events.h"
#include "agent/host.h"
#include "agent/recording_host.h"
#include "support.h"
#include "util/rt.h"

namespace orvane {
namespace {

using agent_test::message;
using agent_test::read_whole;
using agent_test::TempWorkspace;

// Builds a host for conversation "a1" with a new run identifier each time. Giving an observer is
// what makes the run an order, and the kind must be worked out before the observer is moved into
// the host.
agent::AppHost make_host(const agent_test::TestApp& test_app, std::uint32_t run,
                         agent::Observer observer = nullptr) {
  const std::string_view kind = observer ? agent::kCallOrder : agent::kCallChat;
  return agent::AppHost(test_app.app, "a1", agent::new_run_identifier(), kind, std::move(observer), run);
}

// Answers the payloads sent to the page, in order. It also checks the target and event name of
// each one, so every test that reads events through it covers those too.
std::vector<json> page_events(const shell::HeadlessPlatform& platform) {
  std::vector<json> payloads;
  for (const auto& emitted : platform.events()) {
    EXPECT_EQ(emitted.target, "main");
    EXPECT_EQ(emitted.event, "agent");
    payloads.push_back(*parse_json(emitted.payload));
  }
  return payloads;
}

TEST(Events, EveryKindWithItsFields) {
  struct Case {
    json payload;
    const char* expected;
  };
  // The payloads are compared as text, so the expected keys stand in sorted order whatever the
  // order of the arguments. A tool's arguments stay a string holding JSON, with its quotes
  // escaped, and a question without options carries an empty array instead of leaving the field
  // out.
  const Case cases[] = {
      {agent::event::text("가"), R"({"kind":"text","text":"가"})"},
      {agent::event::thinking("hm"), R"({"kind":"thinking","text":"hm"})"},
      {agent::event::wait(3, 1500), R"({"kind":"wait","queued":3,"waitedMs":1500})"},
      {agent::event::tool("c1", "read_file", "{\"path\":\"a\"}"),
       R"({"args":"{\"path\":\"a\"}","callId":"c1","kind":"tool","name":"read_file"})"},
      {agent::event::tool_result("c1", false, "no such file"),
       R"({"callId":"c1","kind":"tool-result","ok":false,"output":"no such file"})"},
      {agent::event::notice("잠시만요"), R"({"kind":"notice","text":"잠시만요"})"},
      {agent::event::question("어느 색?", {"red", "blue"}, false),
       R"({"kind":"question","multiple":false,"options":["red","blue"],"question":"어느 색?"})"},
      {agent::event::question("q", {}, true), R"({"kind":"question","multiple":true,"options":[],"question":"q"})"},
      {agent::event::capture("tok"), R"({"kind":"capture","token":"tok"})"},
      {agent::event::preview_go("/about"), R"({"kind":"preview-go","path":"/about"})"},
      {agent::event::changes(0), R"({"files":0,"kind":"changes"})"},
      {agent::event::done(), R"({"kind":"done"})"},
      {agent::event::error(0, "끊겼어요"), R"({"kind":"error","status":0,"text":"끊겼어요"})"},
      {agent::event::error(429, "slow down"), R"({"kind":"error","status":429,"text":"slow down"})"},
  };
  for (const Case& item : cases) EXPECT_EQ(dump_json(item.payload), item.expected);
}

TEST(AppHostEmit, PutsTheRunNumberInPlaceOfAnyId) {
  auto test_app = agent_test::make_app();
  // The number is above 2147483647, the largest signed 32-bit value, so a run number that passed
  // through a signed int on its way would come out wrong.
  auto host = make_host(test_app, 4000000000u);
  json payload = agent::event::text("a");
  // A payload may already hold an "id", even one of another type. The host has to overwrite it,
  // because the page tells runs apart by this field.
  payload["id"] = "page's own";
  host.emit(payload);
  auto events = page_events(*test_app.platform);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(dump_json(events[0]), R"({"id":4000000000,"kind":"text","text":"a"})");
}

TEST(AppHostEmit, ObserverSeesEachEventBeforeThePage) {
  auto test_app = agent_test::make_app();
  std::mutex mutex;
  std::vector<json> observed;
  // Counts the events that the page received while the observer had not yet recorded them; it must
  // stay at zero.
  std::atomic<int> reached_page_first{0};
  // Captures the local mutex and list by reference, so both must outlive every event sent through
  // the observer.
  auto observer = std::make_shared<const std::function<void(const json&)>>([&](const json& payload) {
    std::lock_guard lock(mutex);
    observed.push_back(payload);
  });
  // Runs for each event sent to the page and looks for an equal payload in the observed list. As
  // the two are compared whole, the observer must also have been given the payload with its run
  // number already in it.
  test_app.platform->on_emit([&](const shell::HeadlessPlatform::Emitted& emitted) {
    json payload = *parse_json(emitted.payload);
    std::lock_guard lock(mutex);
    if (std::find(observed.begin(), observed.end(), payload) == observed.end()) ++reached_page_first;
  });
  auto host = make_host(test_app, 9, observer);
  EXPECT_EQ(host.call_kind(), "order");
  host.emit(agent::event::notice("one"));
  // A clone carries the same run number and the same observer, so "two" is recorded like "one".
  host.clone().emit(agent::event::notice("two"));
  // The driver's own final event takes the same way.
  agent::emit_observed(test_app.app, observer, 9, agent::event::done());

  EXPECT_EQ(reached_page_first, 0);
  ASSERT_EQ(observed.size(), 3u);
  for (const json& payload : observed) EXPECT_EQ(payload["id"], 9);
  // Both sides hold the same three payloads in the same order: the two notices and the final
  // "done".
  EXPECT_EQ(page_events(*test_app.platform), observed);
}

TEST(AppHostEmit, EachTaskKeepsItsOwnOrder) {
  auto test_app = agent_test::make_app();
  std::mutex mutex;
  std::vector<json> observed;
  auto observer = std::make_shared<const std::function<void(const json&)>>([&](const json& payload) {
    std::lock_guard lock(mutex);
    observed.push_back(payload);
  });
  auto host = make_host(test_app, 5, observer);
  // Eight tasks with 200 events each make 1600, enough for their sends to overlap.
  constexpr int kTasks = 8;
  constexpr int kEvents = 200;
  std::vector<rt::Task<void>> tasks;
  for (int task = 0; task < kTasks; ++task) {
    // Each task owns its clone of the host, as tool tasks do, and numbers its events: callId names
    // the task and output holds the sequence number.
    tasks.push_back(rt::spawn([clone = host.clone(), task] {
      for (int seq = 0; seq < kEvents; ++seq) {
        json payload = agent::event::tool_result("t" + std::to_string(task), true, std::to_string(seq));
        clone.emit(payload);
      }
    }));
  }
  // Waits for every task, after which the observed list can be read without the lock.
  for (auto& task : tasks) task.get();

  // Checks one side's list. The order between tasks is free, but within a task the numbers may not
  // skip or swap. A failed ASSERT leaves only this lambda, so the other side is still checked.
  auto check_order = [&](const std::vector<json>& events, const char* where) {
    ASSERT_EQ(events.size(), static_cast<std::size_t>(kTasks * kEvents)) << where;
    std::map<std::string, int> next;
    for (const json& event : events) {
      EXPECT_EQ(event["id"], 5) << where;
      const std::string task = event["callId"];
      // A task's counter starts at 0 on its first event, so the outputs of "t3" must read 0, 1, 2
      // and so on, whatever stands between them.
      EXPECT_EQ(std::stoi(event["output"].get<std::string>()), next[task]++) << where << " " << task;
    }
  };
  check_order(page_events(*test_app.platform), "page");
  check_order(observed, "observer");
}

TEST(AppHostConversation, AppendLoadsTheStoredConversationFirst) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  // Stored before the application exists, so its state has no copy of the conversation. An append
  // that did not load the file first would replace both old messages with the new one.
  agent::save_chat(folder, {message("user", "old question"), message("assistant", "old answer")});
  auto test_app = agent_test::make_app();
  test_app.state->set_folder("a1", folder.string());
  auto host = make_host(test_app, 1);

  host.append(message("user", "new"));
  EXPECT_EQ(read_whole(agent::chat_path(folder)),
            agent::chat_text({message("user", "old question"), message("assistant", "old answer"),
                              message("user", "new")}));
  host.clone().append(message("assistant", "reply"));
  // Two old messages, "new" and "reply" make four: the second append continues the list in memory
  // and does not add the stored messages again.
  EXPECT_EQ(agent::load_chat(folder).value().size(), 4u);
}

TEST(AppHostConversation, WithoutFolderKeepsMessagesInMemory) {
  TempWorkspace workspace;
  auto test_app = agent_test::make_app();
  // No folder was set for "a1", so the host has nowhere to write. The messages must still be kept
  // for the run, and the workspace must stay empty.
  auto host = make_host(test_app, 1);
  host.append(message("user", "hi"));
  EXPECT_EQ(agent::history_of(test_app.app, "a1").value().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(workspace.workspace()));
}

TEST(AppHostConversation, ReplaceWritesOnlyWhenTheListChanges) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  auto test_app = agent_test::make_app();
  test_app.state->set_folder("a1", folder.string());
  auto host = make_host(test_app, 1);
  std::vector<json> summary = {message("user", "<conversation-checkpoint>…"), message("assistant", "ok")};
  // The list in memory is empty at this point, so the summary is a change and gets written.
  host.replace(summary);
  EXPECT_EQ(agent::load_chat(folder).value(), summary);

  // Puts other text in the file without the host knowing. A second replace with an equal list must
  // not write, and the marker would be lost if it did.
  agent_test::write_text(agent::chat_path(folder), "marker");
  host.replace(summary);
  EXPECT_EQ(read_whole(agent::chat_path(folder)), "marker");
}

TEST(AppHostConversation, ConcurrentAppendsFromToolTasksAreAllKept) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  auto test_app = agent_test::make_app();
  test_app.state->set_folder("a1", folder.string());
  auto host = make_host(test_app, 1);
  // Eight tasks with 40 messages each make 320, which stays below the 400 at which an append
  // starts to cut. Raising these numbers past that limit would make the count below fail with no
  // message lost.
  constexpr int kTasks = 8;
  constexpr int kAppends = 40;
  std::vector<rt::Task<void>> tasks;
  for (int task = 0; task < kTasks; ++task) {
    tasks.push_back(rt::spawn([clone = host.clone(), task] {
      for (int seq = 0; seq < kAppends; ++seq) {
        clone.append({{"role", "tool"}, {"tool_call_id", "t" + std::to_string(task)}, {"content", std::to_string(seq)}});
      }
    }));
  }
  // The threads must all be finished before the list in memory is compared with the file.
  for (auto& task : tasks) task.get();

  const auto cached = agent::history_of(test_app.app, "a1").value();
  ASSERT_EQ(cached.size(), static_cast<std::size_t>(kTasks * kAppends));
  // The file follows the cache: the last write was of the whole list.
  EXPECT_EQ(agent::load_chat(folder).value(), cached);
  // The next number expected from each task, starting at 0. Appends of different tasks may mix,
  // but each task's own messages keep their order.
  std::map<std::string, int> next;
  for (const json& item : cached) {
    EXPECT_EQ(std::stoi(item["content"].get<std::string>()), next[item["tool_call_id"]]++);
  }
}

TEST(AppHostConversation, AFileThatIsNoConversationIsKeptAsideByTheNextWrite) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  // This is valid JSON with the right version, but "messages" is an object instead of an array, so
  // it cannot be read as a conversation.
  const std::string broken = "{\"messages\":{\"role\":\"user\"},\"version\":1}";
  agent_test::write_text(agent::chat_path(folder), broken);
  auto test_app = agent_test::make_app();
  test_app.state->set_folder("a1", folder.string());
  // The append starts from an empty list and succeeds. The unreadable file is not overwritten: its
  // bytes are found unchanged under chat.json.bad.
  make_host(test_app, 1).append(message("user", "fresh start"));
  EXPECT_EQ(read_whole(agent::chat_path(folder)), agent::chat_text({message("user", "fresh start")}));
  EXPECT_EQ(read_whole(folder / ".orvane" / "chat.json.bad"), broken);
}

TEST(AppHostConversation, AppendCutsAtA401stMessage) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  // Exactly 400 messages, the most that is kept, with user messages at positions 0 and 2.
  agent::save_chat(folder, agent_test::conversation(400, {0, 2}));
  auto test_app = agent_test::make_app();
  test_app.state->set_folder("a1", folder.string());
  make_host(test_app, 1).append(message("assistant", "more"));
  auto stored = agent::load_chat(folder).value();
  // The append makes 401 messages, one too many. The kept list has to begin with a user message,
  // so the cut cannot fall at position 1 and moves on to "m2": 401 - 2 = 399.
  EXPECT_EQ(stored.size(), 399u);
  EXPECT_EQ(stored.front(), message("user", "m2"));
}

TEST(AppHost, WithoutAgentStateDoesNothing) {
  // The application is made without the agent's state. The host must then treat changes as nothing
  // to do, report no steering and no cancel, and still send events, which do not need that state.
  auto test_app = agent_test::make_app(false);
  auto host = make_host(test_app, 1);
  host.append(message("user", "x"));
  host.replace({});
  EXPECT_TRUE(host.take_steering().empty());
  EXPECT_FALSE(host.cancelled());
  host.emit(agent::event::text("still sent"));
  EXPECT_EQ(page_events(*test_app.platform).size(), 1u);
}

// One piece of generic code, as the step loop is, run against both hosts.
template <agent::Host H>
void answer_one_step(H& host) {
  // Steering is taken before the cancel check, so queued texts reach the conversation even when
  // the step then stops.
  for (const std::string& text : host.take_steering()) host.append(message("user", text));
  if (host.cancelled()) return host.emit(agent::event::notice("cancelled"));
  host.emit(agent::event::text("reply"));
  host.append(message("assistant", "reply"));
}

TEST(GenericHost, SameCodeRunsOnBothHosts) {
  agent::RecordingHost recording(12);
  recording.queue_steering("also this");
  answer_one_step(recording);
  // The steering text comes before the reply, as it was taken at the start of the step.
  EXPECT_EQ(recording.messages(), (std::vector<json>{message("user", "also this"), message("assistant", "reply")}));
  ASSERT_EQ(recording.events().size(), 1u);
  EXPECT_EQ(recording.events()[0]["id"], 12);
  EXPECT_TRUE(recording.take_steering().empty());

  recording.cancel();
  // The steering is used up and the run is cancelled, so this round adds a notice and no message.
  answer_one_step(recording);
  EXPECT_EQ(recording.events_of("notice").size(), 1u);

  auto test_app = agent_test::make_app();
  // Steering is queued by conversation, while the cancel further down names the run number. The
  // host has to answer for both.
  test_app.state->push_steering("a1", "steer");
  auto host = make_host(test_app, 13);
  answer_one_step(host);
  // The steering text and the reply make two messages, the same as on the recording host.
  EXPECT_EQ(agent::history_of(test_app.app, "a1").value().size(), 2u);
  EXPECT_TRUE(host.take_steering().empty());
  agent::cancel(*test_app.state, 13);
  EXPECT_TRUE(host.cancelled());
}

TEST(CallEnv, CopiesShareTheRunsClient) {
  agent::CallEnv env;
  env.client = std::make_shared<agent::HttpClient>(
      agent::HttpClient{"Orvane/0.2.15", std::chrono::seconds(10), std::chrono::seconds(180), std::nullopt});
  env.folder = "/work/a1";
  // The copy has its own folder but points to the same client, so changing the folder for one call
  // leaves the run's environment as it was.
  agent::CallEnv copy = env.clone();
  copy.folder = "/elsewhere";
  EXPECT_EQ(copy.client, env.client);
  EXPECT_EQ(env.folder, "/work/a1");
  // The request is only built and never sent. It takes its user agent and the 180 seconds of low
  // speed from the client, and with no total timeout a long reply that keeps arriving is not cut
  // off.
  http::Request request = copy.client->request("POST", "http://127.0.0.1:1/api/v1/chat/completions");
  EXPECT_EQ(request.user_agent, "Orvane/0.2.15");
  EXPECT_EQ(request.low_speed_time, std::chrono::seconds(180));
  EXPECT_FALSE(request.total_timeout);
}

}  // namespace
}  // namespace orvane
