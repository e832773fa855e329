// The conversation store: the file's exact form, what reads as the stored
// form and what is refused, the cut to 400 messages, the cache rules of history_of, and that a broken or failed
// write never leaves a broken chat.json.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <csignal>
#include <iostream>
#include <random>
#include <thread>

#include "agent/chat_store.h"
#include "agent/commands.h"
#include "support.h"
#include "support/finishes.h"
#include "util/process.h"

namespace orvane {
namespace {

using agent_test::conversation;
using agent_test::message;
using agent_test::read_whole;
using agent_test::TempWorkspace;
using agent_test::write_text;

std::vector<std::string> contents(const std::vector<json>& messages) {
  std::vector<std::string> texts;
  for (const json& item : messages) texts.push_back(item.value("content", ""));
  return texts;
}

TEST(Trim, CutsAtUserMessagesOnly) {
  struct Case {
    const char* name;
    std::size_t count;
    std::vector<std::size_t> user_at;
    std::size_t expected_size;
    const char* expected_first;
  };
  const Case cases[] = {
      {"400 is left alone", 400, {0}, 400, "m0"},
      {"401 with no later user message stays", 401, {0}, 401, "m0"},
      {"450 with no later user message stays", 450, {0}, 450, "m0"},
      {"401 cut at position 1", 401, {0, 1}, 400, "m1"},
      {"405 cut twice (0-2, then 0-6)", 405, {0, 3, 10}, 395, "m10"},
      {"first message is never a cut point", 401, {0, 200}, 201, "m200"},
      {"the first message need not be a user message", 401, {5}, 396, "m5"},
      {"450 cut at the first user message after the front", 450, {0, 49, 60}, 390, "m60"},
  };
  for (const Case& item : cases) {
    auto messages = conversation(item.count, item.user_at);
    agent::trim(messages);
    EXPECT_EQ(messages.size(), item.expected_size) << item.name;
    ASSERT_FALSE(messages.empty()) << item.name;
    EXPECT_EQ(messages.front()["content"], item.expected_first) << item.name;
  }
}

TEST(Trim, OnlyAnObjectWithRoleExactlyUserCounts) {
  auto messages = conversation(402, {0});
  messages[1] = json::array({"user"});                  // not an object
  messages[2] = {{"role", "User"}, {"content", "x"}};   // other case
  messages[3] = {{"role", json::array({"user"})}};      // role not a text
  messages[4] = {{"content", "no role"}};
  messages[5] = message("user", "m5");
  agent::trim(messages);
  EXPECT_EQ(messages.size(), 397u);
  EXPECT_EQ(messages.front()["content"], "m5");
}

TEST(ChatFile, ExactCompactFormWithSortedKeys) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  std::vector<json> messages = {
      message("user", "안녕 \"you\"\n"),
      {{"role", "assistant"},
       {"content", nullptr},
       {"tool_calls", json::array({{{"type", "function"},
                                    {"id", "c1"},
                                    {"function", {{"name", "read_file"}, {"arguments", "{\"path\":\"a\"}"}}}}})}},
  };
  agent::save_chat(folder, messages);
  EXPECT_EQ(read_whole(agent::chat_path(folder)),
            "{\"messages\":[{\"content\":\"안녕 \\\"you\\\"\\n\",\"role\":\"user\"},"
            "{\"content\":null,\"role\":\"assistant\",\"tool_calls\":[{\"function\":{\"arguments\":"
            "\"{\\\"path\\\":\\\"a\\\"}\",\"name\":\"read_file\"},\"id\":\"c1\",\"type\":\"function\"}]}],"
            "\"version\":1}");
  EXPECT_FALSE(std::filesystem::exists(folder / ".orvane" / "chat.json.tmp"));
  EXPECT_EQ(agent::load_chat(folder).value(), messages);
}

// One JSON object with a "messages" list is the conversation (other keys
// and white space around it are fine), a blank file an empty one; anything
// else can never be one and is refused as such, never read as empty.
TEST(ChatFile, ReadsOnlyTheStoredFormAndRefusesTheRest) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::size_t> expected;  // nothing: refused
  };
  const Case cases[] = {
      {"trailing garbage", "{\"messages\":[{\"role\":\"user\",\"content\":\"a\"}],\"version\":1}x", {}},
      {"two values", "{\"messages\":[]} {}", {}},
      {"messages is an object", "{\"messages\":{\"role\":\"user\"},\"version\":1}", {}},
      {"not an object", "[{\"role\":\"user\"}]", {}},
      {"no messages", "{\"version\":1}", {}},
      {"not JSON", "hello", {}},
      {"cut short", "{\"messages\":[{\"role\":\"us", {}},
      {"empty file", "", 0},
      {"only white space", " \n\t", 0},
      {"surrounding white space and other keys", " \n{\"extra\":true,\"messages\":[1,{\"role\":\"user\"}],\"version\":7}\n ", 2},
  };
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  for (const Case& item : cases) {
    write_text(agent::chat_path(folder), item.text);
    const auto loaded = agent::load_chat(folder);
    if (item.expected) {
      ASSERT_TRUE(loaded) << item.name << ": " << loaded.error().text;
      EXPECT_EQ(loaded->size(), *item.expected) << item.name;
    } else {
      ASSERT_FALSE(loaded) << item.name;
      EXPECT_EQ(loaded.error().kind, runtime::StoreFault::unusable) << item.name;
      EXPECT_EQ(loaded.error().text, agent::chat_path(folder).string() + ": not a stored conversation") << item.name;
    }
  }
  // Reached through a link to the folder, the refusal names the file as the
  // store's other errors do: the folder's own path.
  const auto linked = workspace.root() / "linked";
  std::filesystem::create_directory_symlink(folder, linked);
  write_text(agent::chat_path(folder), "hello");
  const auto through_link = agent::load_chat(linked);
  ASSERT_FALSE(through_link);
  const auto real = std::filesystem::canonical(folder);
  EXPECT_EQ(through_link.error().text, agent::chat_path(real).string() + ": not a stored conversation");
  std::filesystem::remove(agent::chat_path(folder));
  std::filesystem::create_directory(agent::chat_path(folder));
  EXPECT_EQ(agent::load_chat(linked).error().text, agent::chat_path(real).string() + ": Is a directory");
  std::filesystem::remove(agent::chat_path(folder));
  std::filesystem::remove(linked);
  EXPECT_EQ(agent::load_chat(folder).value(), std::vector<json>{}) << "missing file";
  std::filesystem::remove_all(folder);
  EXPECT_EQ(agent::load_chat(folder).value(), std::vector<json>{}) << "missing folder";
}

// `item` `count` times, comma-separated.
std::string repeated(std::string_view item, std::size_t count) {
  std::string text;
  text.reserve((item.size() + 1) * count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += item;
  }
  return text;
}

// Tiny values build many times their text: a file of some MiB of them would
// hold far more than a conversation does, so it is refused (as a longer file
// is) before it is built, while as many messages of a real conversation's
// size still load.
TEST(ChatFile, WhatAReadConversationMayHoldIsBounded) {
  struct Case {
    const char* name;
    std::string messages;
    std::optional<std::size_t> expected;  // nothing: refused
  };
  const Case cases[] = {
      {"10 MB of tiny numbers", repeated("0", 5'000'000), {}},
      {"10 MB of empty arrays", repeated("[]", 3'500'000), {}},
      {"200,000 short messages", repeated(R"({"content":"m","role":"user"})", 200'000), 200'000},
  };
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  for (const Case& item : cases) {
    write_text(agent::chat_path(folder), "{\"messages\":[" + item.messages + "],\"version\":1}");
    const auto loaded = agent::load_chat(folder);
    if (item.expected) {
      ASSERT_TRUE(loaded) << item.name << ": " << loaded.error().text;
      EXPECT_EQ(loaded->size(), *item.expected) << item.name;
    } else {
      ASSERT_FALSE(loaded) << item.name;
      EXPECT_EQ(loaded.error().kind, runtime::StoreFault::unusable) << item.name;
    }
  }
}

TEST(ChatFile, FailedWriteLeavesTheOldFile) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  agent::save_chat(folder, {message("user", "old")});
  const std::string old_text = read_whole(agent::chat_path(folder));
  // A folder where the temporary file goes: the write fails even as root.
  std::filesystem::create_directories(folder / ".orvane" / "chat.json.tmp" / "inside");
  agent::save_chat(folder, {message("user", "new")});
  EXPECT_EQ(read_whole(agent::chat_path(folder)), old_text);
  EXPECT_TRUE(std::filesystem::is_directory(folder / ".orvane" / "chat.json.tmp"));
}

// A conversation whose file cannot be written is never taken for kept: the
// first change that fails says why, the chat keeps its messages, and the next
// change after the fault is gone writes the whole conversation, even one that
// changes nothing.
TEST(ChatFile, AWriteThatFailsIsToldAndTheNextChangeWritesEverything) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool needs_permissions;  // root writes where permissions forbid it
    std::function<void(const fs::path& own)> break_it;
    std::function<void(const fs::path& own)> mend;
  };
  const Case cases[] = {
      {"a folder where the temporary file goes", false,
       [](const fs::path& own) { fs::create_directories(own / "chat.json.tmp" / "inside"); },
       [](const fs::path& own) { fs::remove_all(own / "chat.json.tmp"); }},
      {".orvane replaced by a file", false,
       [](const fs::path& own) {
         fs::rename(own, own.parent_path() / "kept");
         write_text(own, "not a folder");
       },
       [](const fs::path& own) {
         fs::remove(own);
         fs::rename(own.parent_path() / "kept", own);
       }},
      {".orvane made read-only by a command", true,
       [](const fs::path& own) { ::chmod(own.c_str(), 0555); },
       [](const fs::path& own) { ::chmod(own.c_str(), 0755); }},
  };
  for (const Case& c : cases) {
    if (c.needs_permissions && ::geteuid() == 0) continue;
    TempWorkspace workspace;
    const fs::path folder = workspace.activity("a1");
    const fs::path own = folder / ".orvane";
    agent::save_chat(folder, {message("user", "stored")});
    agent::AgentState state;
    ASSERT_TRUE(agent::agent_history(state, "a1", folder.string())) << c.name;
    const std::string stored = read_whole(agent::chat_path(folder));

    c.break_it(own);
    auto first = agent::append_message(state, "a1", message("assistant", "one"));
    ASSERT_TRUE(first) << c.name << ": " << first.error();
    ASSERT_TRUE(first->unsaved) << c.name << ": a failed write is answered";
    EXPECT_NE(first->unsaved->find(own.filename().string()), std::string::npos) << c.name << ": " << *first->unsaved;
    auto second = agent::append_message(state, "a1", message("user", "two"));
    ASSERT_TRUE(second) << c.name;
    EXPECT_FALSE(second->unsaved) << c.name << ": told once while it keeps failing";
    EXPECT_FALSE(first->saved || second->saved) << c.name;
    EXPECT_EQ(contents(agent::history_of(state, "a1").value()), (std::vector<std::string>{"stored", "one", "two"}))
        << c.name << ": the chat keeps the messages";
    c.mend(own);
    EXPECT_EQ(read_whole(agent::chat_path(folder)), stored) << c.name << ": the old file stays";

    // Nothing changes, yet the conversation is written whole.
    auto same = agent::replace_messages(state, "a1", agent::history_of(state, "a1").value());
    ASSERT_TRUE(same) << c.name;
    EXPECT_FALSE(same->unsaved) << c.name;
    EXPECT_TRUE(same->saved) << c.name << ": the write that holds again is told";
    EXPECT_EQ(read_whole(agent::chat_path(folder)), agent::chat_text(agent::history_of(state, "a1").value()))
        << c.name;
    // Written again, a later failure is told again.
    c.break_it(own);
    auto again = agent::append_message(state, "a1", message("assistant", "three"));
    ASSERT_TRUE(again) << c.name;
    EXPECT_TRUE(again->unsaved) << c.name;
    c.mend(own);
    auto held = agent::append_message(state, "a1", message("user", "four"));
    ASSERT_TRUE(held) << c.name;
    EXPECT_TRUE(held->saved) << c.name;
    auto later = agent::append_message(state, "a1", message("assistant", "five"));
    ASSERT_TRUE(later) << c.name;
    EXPECT_FALSE(later->saved) << c.name << ": told once, after a failure only";
  }
}

TEST(ChatFile, WriteMakesTheOrvaneFolder) {
  TempWorkspace workspace;
  auto folder = workspace.activity("fresh");
  agent::save_chat(folder, {});
  EXPECT_EQ(read_whole(agent::chat_path(folder)), "{\"messages\":[],\"version\":1}");
}

// Only a regular chat.json is the conversation: a FIFO would never answer,
// and through a link an outside file would be taken for this activity's
// conversation. Either is refused, unread, and a save puts a regular file in
// its place, leaving the outside file as it was.
TEST(ChatFile, OnlyARegularFileIsRead) {
  struct Case {
    const char* name;
    void (*plant)(const std::filesystem::path& store, const std::filesystem::path& outside);
  };
  const Case cases[] = {
      {"a FIFO", [](const std::filesystem::path& store, const std::filesystem::path&) {
         ASSERT_EQ(::mkfifo(store.c_str(), 0644), 0);
       }},
      {"a link to an outside conversation",
       [](const std::filesystem::path& store, const std::filesystem::path& outside) {
         write_text(outside, R"({"messages":[{"content":"private","role":"user"}],"version":1})");
         std::filesystem::create_symlink(outside, store);
       }},
  };
  for (const Case& c : cases) {
    TempWorkspace workspace;
    auto folder = workspace.activity("a1");
    const std::filesystem::path store = agent::chat_path(folder);
    const std::filesystem::path outside = folder.parent_path() / "outside.json";
    std::filesystem::create_directories(store.parent_path());
    c.plant(store, outside);
    const std::string before = std::filesystem::exists(outside) ? read_whole(outside) : "";
    ASSERT_TRUE(test_support::finishes([&] {
      const auto loaded = agent::load_chat(folder);
      ::_exit(!loaded && loaded.error().kind == runtime::StoreFault::unusable ? 0 : 1);
    })) << c.name;
    agent::save_chat(folder, {message("user", "mine")});
    EXPECT_EQ(std::filesystem::symlink_status(store).type(), std::filesystem::file_type::regular) << c.name;
    EXPECT_EQ(contents(agent::load_chat(folder).value()), std::vector<std::string>{"mine"}) << c.name;
    if (!before.empty()) {
      EXPECT_EQ(read_whole(outside), before) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// A writer killed in the middle of its work. The test binary runs itself as
// the writer when ORVANE_CHAT_WRITER_DIR is set: it saves two large
// conversations in turn until it is killed.

std::vector<json> big_conversation(const std::string& tag) {
  std::vector<json> messages;
  for (int i = 0; i < 400; ++i) {
    messages.push_back(message(i % 2 == 0 ? "user" : "assistant", tag + std::string(3000, 'x') + "가"));
  }
  return messages;
}

[[maybe_unused]] const bool kWriterMode = [] {
  const char* folder = std::getenv("ORVANE_CHAT_WRITER_DIR");
  if (!folder) return false;
  const auto first = big_conversation("first");
  const auto second = big_conversation("second");
  agent::save_chat(folder, first);
  // Tells the test that writing goes on from now.
  (void)!::write(STDOUT_FILENO, "r", 1);
  for (;;) {
    agent::save_chat(folder, first);
    agent::save_chat(folder, second);
  }
}();

TEST(ChatFile, WriterKilledMidWriteLeavesOldOrNewFile) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  const std::string first = agent::chat_text(big_conversation("first"));
  const std::string second = agent::chat_text(big_conversation("second"));
  write_text(agent::chat_path(folder), "old text of another form");

  std::mt19937 random(12345);
  int seen_partial_temporary = 0;
  for (int round = 0; round < 20; ++round) {
    process::Command command;
    command.argv = {std::filesystem::read_symlink("/proc/self/exe").string()};
    auto env = process::current_environment();
    env.emplace_back("ORVANE_CHAT_WRITER_DIR", folder.string());
    command.env = env;
    command.stdout_mode = process::Stdio::pipe;
    command.stderr_mode = process::Stdio::null;
    auto child = process::spawn(command);
    ASSERT_TRUE(child) << child.error();
    Fd ready = child->take_stdout();
    char byte = 0;
    ASSERT_EQ(::read(ready.get(), &byte, 1), 1) << "the writer did not start";
    // Aim at the write itself: kill as soon as the temporary file shows,
    // or after a short random wait on odd rounds.
    auto temporary = folder / ".orvane" / "chat.json.tmp";
    if (round % 2 == 0) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!std::filesystem::exists(temporary) && std::chrono::steady_clock::now() < give_up) {
      }
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    }
    auto status = child->kill();
    EXPECT_EQ(status.signal, SIGKILL) << "round " << round;

    const std::string text = read_whole(agent::chat_path(folder));
    EXPECT_TRUE(text == first || text == first || text == second)
        << "round " << round << ": a broken chat.json of " << text.size() << " bytes";
    if (std::filesystem::exists(temporary)) {
      auto size = std::filesystem::file_size(temporary);
      if (size != first.size() && size != second.size()) ++seen_partial_temporary;
    }
  }
  // How often the kill hit a write is up to the machine; it is reported,
  // not asserted.
  std::cout << "kills during a write: " << seen_partial_temporary << " of 20\n";
}

// ---------------------------------------------------------------------------
// history_of and the two commands

TEST(HistoryOf, AnswersWholeOnceThenTheTrimmedList) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  auto stored = conversation(450, {0, 30, 55, 120});
  agent::save_chat(folder, stored);
  agent::AgentState state;

  auto first = agent::agent_history(state, "a1", folder.string());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 450u);
  EXPECT_EQ(*first, json(stored));

  auto trimmed = stored;
  agent::trim(trimmed);
  ASSERT_EQ(trimmed.size(), 395u);
  EXPECT_EQ(read_whole(agent::chat_path(folder)), agent::chat_text(trimmed));

  auto second = agent::agent_history(state, "a1", folder.string());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, json(trimmed));
}

TEST(HistoryOf, ListThatNeedsNoCutIsNotRewritten) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  // Same messages, but stored with blanks: a rewrite would be visible.
  write_text(agent::chat_path(folder), "{ \"messages\": [ {\"role\": \"user\", \"content\": \"hi\"} ] }");
  agent::AgentState state;
  auto answer = agent::agent_history(state, "a1", folder.string());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 1u);
  EXPECT_EQ(read_whole(agent::chat_path(folder)),
            "{ \"messages\": [ {\"role\": \"user\", \"content\": \"hi\"} ] }");
}

TEST(HistoryOf, KeyWithoutFolderCachesEmptyUntilReset) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  agent::save_chat(folder, {message("user", "stored")});
  agent::AgentState state;

  EXPECT_TRUE(agent::history_of(state, "a1").value().empty());
  EXPECT_TRUE(state.has_history("a1"));
  // The cache is the truth: the folder given now is not read.
  auto cached = agent::agent_history(state, "a1", folder.string());
  ASSERT_TRUE(cached);
  EXPECT_TRUE(cached->empty());
  EXPECT_EQ(state.folder_of("a1"), folder.string());
  // A file of the cached (empty) list was not written over the stored one.
  EXPECT_EQ(agent::load_chat(folder).value().size(), 1u);
}

TEST(HistoryOf, WithoutAgentStateAnswersEmpty) {
  auto test_app = agent_test::make_app(false);
  EXPECT_TRUE(agent::history_of(test_app.app, "a1").value().empty());
}

TEST(AgentHistory, RefusesAFolderOutsideTheWorkspace) {
  TempWorkspace workspace;
  auto outside = workspace.root() / "elsewhere";
  std::filesystem::create_directories(outside);
  agent::save_chat(outside, {message("user", "x")});
  agent::AgentState state;
  for (const std::string& dir : {outside.string(), (workspace.workspace() / "missing").string(), std::string()}) {
    auto answer = agent::agent_history(state, "a1", dir);
    ASSERT_FALSE(answer) << dir;
    EXPECT_EQ(answer.error(), "작업 폴더가 아니에요") << dir;
  }
  EXPECT_EQ(state.folder_count(), 0u);
  EXPECT_EQ(state.history_count(), 0u);
}

TEST(AgentReset, WithFolderDeletesTheFileAndKeepsTheFolder) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  agent::save_chat(folder, {message("user", "stored")});
  agent::AgentState state;
  ASSERT_EQ(agent::agent_history(state, "a1", folder.string())->size(), 1u);

  agent::agent_reset(state, "a1");
  EXPECT_FALSE(std::filesystem::exists(agent::chat_path(folder)));
  EXPECT_FALSE(state.has_history("a1"));
  EXPECT_EQ(state.folder_of("a1"), folder.string());
  EXPECT_TRUE(agent::history_of(state, "a1").value().empty());

  // A second reset with the file already gone is fine.
  agent::agent_reset(state, "a1");
}

TEST(ChatFile, EveryChangeWritesTheStoredFormOfTheWholeList) {
  // The store keeps each message's text from when it joined the list; after
  // every kind of change the file must still be the list's stored form.
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  agent::save_chat(folder, conversation(3, {0}));
  agent::AgentState state;
  ASSERT_TRUE(agent::agent_history(state, "a1", folder.string()));
  const auto file_matches = [&](const std::string& step) {
    EXPECT_EQ(read_whole(agent::chat_path(folder)), agent::chat_text(agent::history_of(state, "a1").value())) << step;
  };
  struct Step {
    std::string name;
    std::function<void()> run;
  };
  const std::vector<Step> steps = {
      {"append to the loaded list", [&] { agent::append_message(state, "a1", message("assistant", "one")); }},
      {"append a user message", [&] { agent::append_message(state, "a1", message("user", "two \"quoted\"")); }},
      {"replace", [&] { agent::replace_messages(state, "a1", {message("user", "fresh"), message("tool", "x")}); }},
      {"append after the replace", [&] { agent::append_message(state, "a1", message("assistant", "three")); }},
      {"appends past the cut",
       [&] {
         for (const auto& item : conversation(420, {0, 10, 200})) agent::append_message(state, "a1", item);
       }},
      {"reset, a new file, then an append",
       [&] {
         agent::agent_reset(state, "a1");
         agent::save_chat(folder, {message("user", "other"), message("assistant", "stored")});
         agent::append_message(state, "a1", message("assistant", "after reset"));
       }},
  };
  for (const auto& step : steps) {
    step.run();
    file_matches(step.name);
  }
  EXPECT_LE(agent::history_of(state, "a1").value().size(), agent::kStoredMessages);
  EXPECT_EQ(contents(agent::history_of(state, "a1").value()),
            (std::vector<std::string>{"other", "stored", "after reset"}));
}

TEST(ChatFile, AppendsOneByOneAreCutAsTheWholeListWouldBe) {
  // An append to a list already over the limit skips the cut when the new
  // message cannot start one; after every append the file must still be the
  // whole list cut from scratch.
  struct Case {
    std::string name;
    std::size_t count;
    std::vector<std::size_t> user_at;
  };
  const std::vector<Case> cases = {
      {"only the first is the user's, then one far past the limit", 460, {0, 450}},
      {"users before and after the limit", 900, {0, 300, 399, 400, 401, 420, 850}},
      {"a user message right at the limit", 420, {0, 401}},
  };
  for (const auto& item : cases) {
    TempWorkspace workspace;
    auto folder = workspace.activity("a1");
    agent::AgentState state;
    ASSERT_TRUE(agent::agent_history(state, "a1", folder.string()));
    std::vector<json> expected;
    for (const auto& next : conversation(item.count, item.user_at)) {
      agent::append_message(state, "a1", next);
      expected.push_back(next);
      agent::trim(expected);
      ASSERT_EQ(read_whole(agent::chat_path(folder)), agent::chat_text(expected))
          << item.name << " after " << next.value("content", "");
    }
  }
}

TEST(AgentReset, WithoutFolderOnlyEmptiesTheCache) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  agent::save_chat(folder, {message("user", "stored")});
  agent::AgentState state;
  agent::append_message(state, "a1", message("user", "in memory"));
  ASSERT_EQ(agent::history_of(state, "a1").value().size(), 1u);

  agent::agent_reset(state, "a1");
  EXPECT_TRUE(std::filesystem::exists(agent::chat_path(folder)));
  auto loaded = agent::agent_history(state, "a1", folder.string());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(contents(std::vector<json>(loaded->begin(), loaded->end())), std::vector<std::string>{"stored"});
}

}  // namespace
}  // namespace orvane
