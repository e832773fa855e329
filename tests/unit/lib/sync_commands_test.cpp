// The sync commands that touch files do that work off the thread that
// delivered the call, in call order, with the answers they always had; and
// the delivering thread never waits for a lock that file work holds.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent/state.h"
#include "support/dispatch.h"
#include "support/environment.h"
#include "support/headless_app.h"
#include "support/poll.h"
#include "util/rt.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A call through the dispatcher whose answer records the thread it came on.
struct Answered {
  std::future<std::pair<Result<std::string>, std::thread::id>> answer;
};

Answered dispatch_noting_thread(const shell::App& app, const std::string& command, json arguments) {
  auto promise = std::make_shared<std::promise<std::pair<Result<std::string>, std::thread::id>>>();
  Answered answered{promise->get_future()};
  shell::Invocation invocation{
      .command = command,
      .args = std::move(arguments),
      .site = {"main", "main", true, "orvane-ui://localhost/"},
      .reply = [promise](Result<std::string> value) { promise->set_value({std::move(value), std::this_thread::get_id()}); },
  };
  EXPECT_TRUE(lib::dispatch(app, invocation)) << command;
  return answered;
}

// Each sync command that reads or writes files (or starts a program) answers as before, but from
// the blocking pool: the thread that delivered the call did none of it.
TEST(SyncCommands, FileWorkAnswersOffTheDeliveringThread) {
  test_support::TempEnvironment temp{"workspace"};
  auto test = test_support::headless_app();
  const fs::path folder = temp.workspace / "p" / "a";
  fs::create_directories(folder / ".orvane");
  std::ofstream(folder / ".orvane" / "chat.json") << R"({"messages":[],"version":1})";
  const fs::path notes = temp.root / "notes.txt";
  std::ofstream(notes) << "notes";
  const std::string dir = folder.string();

  struct Case {
    const char* command;
    json arguments;
    Result<std::string> answer;  // a value whose listing varies is checked by its start
  };
  const Case cases[] = {
      {"links_list", {{"dir", dir}}, R"({"files":[]})"},
      {"links_add", {{"dir", dir}, {"paths", {notes.string()}}}, R"({"added":["notes.txt"],"files":[{"exists":true)"},
      {"links_remove", {{"dir", dir}, {"name", "notes.txt"}}, R"({"files":[]})"},
      {"links_list", {{"dir", (temp.root / "elsewhere").string()}}, fail("작업 폴더가 아니에요")},
      // Resolving the folder reads the disk: even its refusal comes from the pool.
      {"agent_history", {{"conversation", "c"}, {"dir", (temp.root / "elsewhere").string()}}, fail("작업 폴더가 아니에요")},
      {"agent_history", {{"conversation", "c"}, {"dir", dir}}, "[]"},
      {"team_start",
       {{"projectId", "p"}, {"activityId", "a"}, {"dir", (temp.root / "elsewhere").string()}, {"system", "s"}},
       fail("작업 폴더가 아니에요")},
      {"team_start", {{"projectId", "p/"}, {"activityId", "a"}, {"dir", dir}, {"system", "s"}}, fail("invalid id")},
      {"agent_undo", {{"conversation", "c"}, {"dir", dir}}, fail("되돌릴 변경이 없어요")},
      {"agent_reset", {{"conversation", "c"}}, "null"},
      {"dev_deps", {{"dir", dir}}, "null"},
      {"log_ui_event", {{"message", "clicked"}}, "null"},
      {"open_link", {{"url", "https://example.com/a"}}, "null"},  // the system's opener starts a program
  };
  for (const Case& c : cases) {
    Answered answered = dispatch_noting_thread(test.app, c.command, c.arguments);
    ASSERT_EQ(answered.answer.wait_for(1min), std::future_status::ready) << c.command;
    auto [answer, on] = answered.answer.get();
    if (c.answer && answer) {
      EXPECT_TRUE(answer->starts_with(*c.answer)) << c.command << ": " << *answer;
    } else {
      EXPECT_EQ(answer, c.answer) << c.command << " " << dump_json(c.arguments);
    }
    EXPECT_NE(on, std::this_thread::get_id()) << c.command << " " << dump_json(c.arguments);
  }
  // An argument's error still answers at once, on the delivering thread.
  Answered missing = dispatch_noting_thread(test.app, "links_add", {{"dir", dir}});
  ASSERT_EQ(missing.answer.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(missing.answer.get().first, Result<std::string>(fail("links_add: argument paths is missing")));
}

// agent_reset's caller never waits for the conversation's cache while a
// read of its stored copy holds it (a large chat.json, a slow disk): the
// call returns at once and its answer follows the read.
TEST(SyncCommands, AgentResetReturnsWhileAHistoryReadHoldsTheCache) {
  test_support::TempEnvironment temp{"workspace"};
  auto test = test_support::headless_app();
  auto agent_state = test.app.state<agent::AgentState>();
  const fs::path folder = temp.workspace / "p" / "a";
  fs::create_directories(folder / ".orvane");
  std::ofstream(folder / ".orvane" / "chat.json") << R"({"messages":[],"version":1})";
  agent_state->set_folder("a", folder.string());

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> reading = false;
  std::thread reader([&] {
    agent_state->with_history(
        "a",
        [&] {
          reading = true;
          released.wait();
          return std::vector<json>{json{{"role", "user"}, {"content", "hi"}}};
        },
        [](std::vector<json>&, agent::StoredChat&) {});
  });
  ASSERT_TRUE(test_support::wait_until([&] { return reading.load(); }));

  std::atomic<bool> returned = false;
  std::future<Result<std::string>> answer;
  std::thread caller([&] {
    answer = test_support::dispatch_call(test.app, "agent_reset", {{"conversation", "a"}});
    returned = true;
  });
  const bool returned_at_once = test_support::wait_until([&] { return returned.load(); }, 10s);
  release.set_value();
  caller.join();
  reader.join();
  EXPECT_TRUE(returned_at_once) << "agent_reset waited for the read holding the cache";

  ASSERT_EQ(answer.wait_for(1min), std::future_status::ready);
  EXPECT_EQ(answer.get(), Result<std::string>("null"));
  EXPECT_FALSE(agent_state->has_history("a"));
  EXPECT_FALSE(fs::exists(folder / ".orvane" / "chat.json"));
}

// Calls sent one after another without waiting for their answers apply in
// call order: a link added then removed is gone (however the folder is
// spelled), a history read before a reset finds the conversation, one read
// after it finds it gone, and a run sent right after a reset starts from the
// emptied conversation.
TEST(SyncCommands, CallsSentTogetherApplyInCallOrder) {
  test_support::TempEnvironment temp{"workspace"};
  auto test = test_support::headless_app();
  const fs::path one = temp.workspace / "p" / "one";
  const fs::path two = temp.workspace / "p" / "two";
  for (const fs::path& folder : {one, two}) {
    fs::create_directories(folder / ".orvane");
    std::ofstream(folder / ".orvane" / "chat.json")
        << R"({"messages":[{"content":")" << folder.filename().string() << R"(","role":"user"}],"version":1})";
  }
  const fs::path notes = temp.root / "notes.txt";
  std::ofstream(notes) << "notes";

  std::vector<std::future<Result<std::string>>> links;
  for (int round = 0; round < 20; ++round) {
    links.push_back(test_support::dispatch_call(test.app, "links_add", {{"dir", one.string()}, {"paths", {notes.string()}}}));
    links.push_back(test_support::dispatch_call(test.app, "links_remove", {{"dir", one.string() + "/"}, {"name", "notes.txt"}}));
  }
  links.push_back(test_support::dispatch_call(test.app, "links_list", {{"dir", one.string()}}));
  for (auto& answer : links) ASSERT_EQ(answer.wait_for(1min), std::future_status::ready);
  EXPECT_EQ(links.back().get(), Result<std::string>(R"({"files":[]})"));

  auto first = test_support::dispatch_call(test.app, "agent_history", {{"conversation", "c"}, {"dir", one.string()}});
  auto reset = test_support::dispatch_call(test.app, "agent_reset", {{"conversation", "c"}});
  auto second = test_support::dispatch_call(test.app, "agent_history", {{"conversation", "c"}, {"dir", one.string()}});
  for (auto* answer : {&first, &reset, &second}) ASSERT_EQ(answer->wait_for(1min), std::future_status::ready);
  EXPECT_EQ(first.get(), Result<std::string>(R"([{"content":"one","role":"user"}])"));
  EXPECT_EQ(reset.get(), Result<std::string>("null"));
  EXPECT_EQ(second.get(), Result<std::string>("[]"));
  EXPECT_FALSE(fs::exists(one / ".orvane" / "chat.json"));
  EXPECT_TRUE(fs::exists(two / ".orvane" / "chat.json"));

  // A run sent right after a reset starts from the emptied conversation.
  auto recorded = test_support::dispatch_call(test.app, "agent_history", {{"conversation", "d"}, {"dir", two.string()}});
  auto emptied = test_support::dispatch_call(test.app, "agent_reset", {{"conversation", "d"}});
  auto sent = test_support::dispatch_call(
      test.app, "agent_send",
      {{"id", 9}, {"conversation", "d"}, {"dir", two.string()}, {"system", "s"}, {"text", "fresh"}});
  for (auto* answer : {&recorded, &emptied, &sent}) ASSERT_EQ(answer->wait_for(1min), std::future_status::ready);
  EXPECT_EQ(sent.get(), Result<std::string>(R"("started")"));
  auto cancelled = test_support::dispatch_call(test.app, "agent_cancel", {{"id", 9}});
  ASSERT_EQ(cancelled.wait_for(1min), std::future_status::ready);
  EXPECT_TRUE(rt::wait_idle(60s));
  auto history = test_support::dispatch_call(test.app, "agent_history", {{"conversation", "d"}, {"dir", two.string()}});
  ASSERT_EQ(history.wait_for(1min), std::future_status::ready);
  const auto messages = history.get();
  ASSERT_TRUE(messages) << messages.error();
  EXPECT_NE(messages->find(R"("content":"fresh")"), std::string::npos) << *messages;
  EXPECT_EQ(messages->find(R"("content":"two")"), std::string::npos) << *messages;
  EXPECT_TRUE(rt::wait_idle(30s));
}

}  // namespace
}  // namespace orvane
