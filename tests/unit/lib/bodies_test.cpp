// The command bodies the dispatcher holds, and the stand-ins of subsystems
// not in this build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "agent/state.h"
#include "support/dispatch.h"
#include "support/headless_app.h"
#include "home/state.h"
#include "pty/state.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/poll.h"
#include "util/rt.h"
#include "util/utf8.h"

namespace fs = std::filesystem;
using namespace orvane;
using test_support::call;
using test_support::read_whole;

namespace {

// The message part of every activity-log line ("{seconds} {message}").
std::vector<std::string> logged_messages(const fs::path& data_dir) {
  std::vector<std::string> messages;
  std::ifstream in(data_dir / "deeplink.log");
  std::string line;
  while (std::getline(in, line)) {
    auto blank = line.find(' ');
    messages.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
  }
  return messages;
}

}  // namespace

TEST(LogUiEvent, KeepsTheFirstThreeHundredCharacters) {
  test_support::TempEnvironment temp{"workspace"};
  auto test = test_support::headless_app();
  std::string korean;
  for (int i = 0; i < 1000; ++i) korean += "한";
  std::string ascii(301, 'a');
  struct Case {
    std::string message;
    std::string logged;
  };
  const Case cases[] = {
      {"hello", "ui hello"},
      {"", "ui "},
      {korean, "ui " + std::string(utf8::first_chars(korean, 300))},
      {ascii, "ui " + std::string(300, 'a')},
      {"preview-load http://127.0.0.1:5173/", "ui preview-load http://127.0.0.1:5173/"},
  };
  for (const auto& c : cases) {
    auto answer = call(test.app, "log_ui_event", json{{"message", c.message}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "null");
  }
  auto messages = logged_messages(temp.data);
  ASSERT_EQ(messages.size(), std::size(cases));
  for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i], cases[i].logged) << "case " << i;
  EXPECT_EQ(utf8::count_chars(messages[2]), 303u);
  EXPECT_EQ(messages[2].size(), 3u + 900u);
}

TEST(LogUiEvent, WritesLineBreaksAsTheyAre) {
  test_support::TempEnvironment temp{"workspace"};
  auto test = test_support::headless_app();
  ASSERT_TRUE(call(test.app, "log_ui_event", json{{"message", "first\nsecond"}}));
  std::string text = read_whole(temp.data / "deeplink.log");
  EXPECT_TRUE(text.ends_with(" ui first\nsecond\n")) << text;
}

TEST(HomeCommands, CurrentProjectAndLinkRejectionAnswerTheSlotsAndKeepThem) {
  test_support::TempEnvironment temp{"workspace"};
  auto test = test_support::headless_app();
  EXPECT_EQ(*call(test.app, "current_project", json::object()), "null");
  EXPECT_EQ(*call(test.app, "link_rejection", json::object()), "null");

  auto home_state = test.app.state<home::HomeState>();
  home_state->set_opened(home::OpenedProject{
      .id = "p1", .name = "", .server = "http://127.0.0.1:9", .activity = home::OpenedActivity{"a1", "활동"},
      .view = "workspace"});
  home_state->set_rejected(home::LinkRejected{.error = "server not allowed", .notice = "허용되지 않은 서버예요"});

  for (int round = 0; round < 2; ++round) {
    auto project = call(test.app, "current_project", json::object());
    ASSERT_TRUE(project) << project.error();
    EXPECT_EQ(*project, R"({"id":"p1","name":"","server":"http://127.0.0.1:9",)"
                        R"("activity":{"id":"a1","name":"활동"},"view":"workspace"})")
        << "round " << round;
    auto rejected = call(test.app, "link_rejection", json::object());
    ASSERT_TRUE(rejected) << rejected.error();
    EXPECT_EQ(json::parse(*rejected), json::parse(R"({"error":"server not allowed","notice":"허용되지 않은 서버예요"})"));
  }
}

TEST(SetView, OnlyHomeShowsTheClassSiteView) {
  test_support::TempEnvironment temp{"workspace"};
  auto test = test_support::headless_app();
  auto missing = call(test.app, "set_view", json{{"view", "home"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "home view not ready");

  shell::WindowEntry main_window;
  main_window.label = "main";
  ASSERT_TRUE(test.platform->create_window(main_window, {}));
  shell::ChildView web_view;
  web_view.label = "web";
  ASSERT_TRUE(test.platform->add_child_view("main", web_view, shell::Rect{}));
  struct Case {
    const char* view;
    bool visible;
  };
  const Case cases[] = {
      {"workspace", false}, {"home", true}, {"Home", false}, {"home", true},
      {"", false},          {"home ", false}, {"HOME", false},
  };
  for (const auto& c : cases) {
    auto answer = call(test.app, "set_view", json{{"view", c.view}});
    ASSERT_TRUE(answer) << c.view << ": " << answer.error();
    EXPECT_EQ(*answer, "null");
    EXPECT_EQ(test.platform->view("web")->visible, c.visible) << '"' << c.view << '"';
  }
}

TEST(AgentReset, DeletesTheStoredCopyOnlyWhenAFolderIsRecorded) {
  test_support::TempEnvironment temp{"workspace"};
  auto test = test_support::headless_app();
  auto agent_state = test.app.state<agent::AgentState>();
  fs::path folder = temp.workspace / "p" / "a";
  fs::create_directories(folder / ".orvane");
  std::ofstream(folder / ".orvane" / "chat.json") << "[]";
  fs::path other = temp.workspace / "p" / "b";
  fs::create_directories(other / ".orvane");
  std::ofstream(other / ".orvane" / "chat.json") << "[]";

  const auto cache = [&](const std::string& key) {
    agent_state->with_history(
        key, [] { return std::vector<json>{json{{"role", "user"}, {"content", "hi"}}}; },
        [](std::vector<json>&, agent::StoredChat&) {});
  };
  cache("a");
  agent_state->set_folder("a", folder.string());
  cache("b");

  EXPECT_EQ(*call(test.app, "agent_reset", json{{"conversation", "a"}}), "null");
  EXPECT_FALSE(agent_state->has_history("a"));
  EXPECT_FALSE(fs::exists(folder / ".orvane" / "chat.json"));
  EXPECT_EQ(agent_state->folder_of("a"), folder.string()) << "the folder stays recorded";

  // No folder recorded: only the cache is cleared.
  EXPECT_EQ(*call(test.app, "agent_reset", json{{"conversation", "b"}}), "null");
  EXPECT_FALSE(agent_state->has_history("b"));
  EXPECT_TRUE(fs::exists(other / ".orvane" / "chat.json"));

  // Again, with the file already gone: still null.
  EXPECT_EQ(*call(test.app, "agent_reset", json{{"conversation", "a"}}), "null");
}

// agent_history resolves and records the folder and reads the stored
// conversation on the blocking pool, in the conversation's lane, never on the
// thread that delivered the call (resolving a folder reads the disk): a
// refusal comes from there too, and the calls after it in the lane find the
// folder recorded.
TEST(AgentHistory, RecordsInCallOrderAndReadsOffTheDeliveringThread) {
  test_support::TempEnvironment temp{"workspace"};
  auto test = test_support::headless_app();
  auto agent_state = test.app.state<agent::AgentState>();
  fs::path folder = temp.workspace / "p" / "a";
  fs::create_directories(folder / ".orvane");
  std::ofstream(folder / ".orvane" / "chat.json") << R"({"messages":[{"content":"hi","role":"user"}],"version":1})";

  struct Answered {
    std::promise<std::pair<Result<std::string>, std::thread::id>> promise;
  };
  auto dispatch_history = [&](const fs::path& dir) {
    auto answered = std::make_shared<Answered>();
    auto future = answered->promise.get_future();
    shell::Invocation invocation{
        .command = "agent_history",
        .args = json{{"conversation", "a"}, {"dir", dir.string()}},
        .site = {"main", "main", true, "orvane-ui://localhost/"},
        .reply = [answered](Result<std::string> value) {
          answered->promise.set_value({std::move(value), std::this_thread::get_id()});
        },
    };
    EXPECT_TRUE(lib::dispatch(test.app, invocation));
    return future;
  };

  auto refused = dispatch_history(temp.root / "elsewhere");
  ASSERT_EQ(refused.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  auto [refusal, refused_on] = refused.get();
  EXPECT_EQ(refusal, Result<std::string>(fail("작업 폴더가 아니에요")));
  EXPECT_NE(refused_on, std::this_thread::get_id());
  EXPECT_EQ(agent_state->folder_of("a"), std::nullopt) << "a refused folder was recorded";

  auto read = dispatch_history(folder);
  auto reset = test_support::dispatch_call(test.app, "agent_reset", {{"conversation", "a"}});
  ASSERT_EQ(read.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_EQ(agent_state->folder_of("a"), std::optional<std::string>(folder.string()));
  auto [messages, read_on] = read.get();
  ASSERT_TRUE(messages) << messages.error();
  EXPECT_EQ(*messages, R"([{"content":"hi","role":"user"}])");
  EXPECT_NE(read_on, std::this_thread::get_id());
  // The reset sent right after it found the folder the history recorded.
  ASSERT_EQ(reset.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_EQ(reset.get(), Result<std::string>("null"));
  EXPECT_FALSE(fs::exists(folder / ".orvane" / "chat.json"));
}

// The shell's end waits for its watch or sandbox: it runs off the thread
// that delivered the call, which answers at once.
TEST(PtyKill, RemovesTheTerminalAndKillsItsShellOnceOffTheCallersThread) {
  test_support::TempEnvironment temp{"workspace"};
  auto test = test_support::headless_app();
  auto pty_state = test.app.state<pty::PtyState>();
  struct Kills {
    std::mutex mutex;
    int count = 0;
    std::thread::id on;
  };
  auto kills = std::make_shared<Kills>();
  auto terminal = std::make_shared<pty::Session>();
  terminal->close = [kills] {
    std::lock_guard lock(kills->mutex);
    ++kills->count;
    kills->on = std::this_thread::get_id();
  };
  pty_state->add(7, terminal, pty_state->page());
  terminal.reset();
  auto count = [&] {
    std::lock_guard lock(kills->mutex);
    return kills->count;
  };

  EXPECT_EQ(*call(test.app, "pty_kill", json{{"id", 7}}), "null");
  EXPECT_FALSE(pty_state->find(7));
  ASSERT_TRUE(test_support::wait_until([&] { return count() == 1; }));
  {
    std::lock_guard lock(kills->mutex);
    EXPECT_NE(kills->on, std::this_thread::get_id());
  }
  EXPECT_EQ(*call(test.app, "pty_kill", json{{"id", 7}}), "null");
  EXPECT_EQ(*call(test.app, "pty_kill", json{{"id", 4294967295u}}), "null");
  EXPECT_TRUE(rt::wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(count(), 1);
}
