// The conversation commands through the real dispatcher, in the command
// harness as a child process: restoring a stored conversation that needs a
// cut, forgetting it, the workspace guard and cancelling.
#include <gtest/gtest.h>

#include "support/orvane_cmd.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "agent/chat_store.h"
#include "support.h"
#include "support/sanitizers.h"
#include "util/process.h"

namespace orvane {
namespace {

using agent_test::read_whole;
using agent_test::TempWorkspace;

// Runs orvane-cmd with `words` (environment inherited) and answers its
// standard output as lines.
std::vector<std::string> run_cmd(const std::vector<std::string>& words) {
  return test_support::run_orvane_cmd(words).lines;
}

std::string args(const json& value) { return dump_json(value); }

TEST(OrvaneCmdAgent, HistoryAnswersAllThenStoresTheCutListAndResetRemovesIt) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  const auto stored = agent_test::conversation(450, {0, 30, 55, 120});
  agent::save_chat(folder, stored);
  const json history_args = {{"conversation", "a1"}, {"dir", folder.string()}};

  auto lines = run_cmd({"call", "agent_history", args(history_args), "call", "agent_history", args(history_args)});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(parse_json(lines[0]).value_or(json()), json(stored));

  const std::string file = read_whole(agent::chat_path(folder));
  auto kept = agent::load_chat(folder).value();
  ASSERT_LE(kept.size(), 400u);
  EXPECT_EQ(kept.size(), 395u);
  EXPECT_EQ(kept.front()["role"], "user");
  EXPECT_EQ(kept.front()["content"], "m55");
  EXPECT_EQ(kept.back()["content"], "m449");
  EXPECT_EQ(file, agent::chat_text(kept)) << "not the compact stored form";
  EXPECT_TRUE(file.starts_with("{\"messages\":[{\"content\":\"m55\",\"role\":\"user\"},"));
  EXPECT_TRUE(file.ends_with("],\"version\":1}"));
  EXPECT_EQ(parse_json(lines[1]).value_or(json()), json(kept));

  lines = run_cmd({"call", "agent_history", args(history_args), "call", "agent_reset", args({{"conversation", "a1"}}),
                   "call", "agent_history", args(history_args)});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(parse_json(lines[0]).value_or(json()), json(kept));
  EXPECT_EQ(lines[1], "null");
  EXPECT_EQ(lines[2], "[]");
  EXPECT_FALSE(std::filesystem::exists(agent::chat_path(folder)));
}

TEST(OrvaneCmdAgent, FolderOutsideTheWorkspaceIsRefused) {
  TempWorkspace workspace;
  auto outside = workspace.root() / "outside";
  std::filesystem::create_directories(outside);
  agent::save_chat(outside, {agent_test::message("user", "x")});
  auto lines = run_cmd({"call", "agent_history", args({{"conversation", "a1"}, {"dir", outside.string()}}),
                        "call", "agent_reset", args({{"conversation", "a1"}}),
                        "call", "agent_cancel", args({{"id", 4294967295u}})});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ERR: 작업 폴더가 아니에요");
  // Nothing was recorded, so the reset leaves the outside file alone.
  EXPECT_EQ(lines[1], "null");
  EXPECT_EQ(lines[2], "null");
  EXPECT_TRUE(std::filesystem::exists(agent::chat_path(outside)));
}

// A stored file the agent itself could write: one message nested far past the
// parser's limit can never be read as the conversation, so the history
// answers that error instead of crashing on every open.
TEST(OrvaneCmdAgent, DeeplyNestedStoredConversationIsRefusedNotACrash) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  std::filesystem::create_directories(agent::chat_path(folder).parent_path());
  const std::size_t depth = 100000;
  agent_test::write_text(agent::chat_path(folder), R"({"messages":[{"role":"user","content":)" +
                                                       std::string(depth, '[') + std::string(depth, ']') +
                                                       R"(}],"version":1})");
  auto run = test_support::run_orvane_cmd(
      {"call", "agent_history", args({{"conversation", "a1"}, {"dir", folder.string()}})});
  EXPECT_EQ(run.code, 1) << "a refused history fails the run";
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], "ERR: " + agent::chat_path(folder).string() + ": not a stored conversation");
}

// A stored list far past the kept length is cut in one pass: 200,000 tiny
// messages (a user message every tenth) are answered and stored cut.
TEST(OrvaneCmdAgent, AHugeStoredConversationIsAnsweredAndCut) {
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  std::vector<json> stored;
  const std::size_t count = 200000;
  stored.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    stored.push_back(agent_test::message(i % 10 == 0 ? "user" : "assistant", std::to_string(i)));
  }
  agent::save_chat(folder, stored);
  auto run = test_support::run_orvane_cmd(
      {"call", "agent_history", args({{"conversation", "a1"}, {"dir", folder.string()}})});
  EXPECT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 1u);
  auto answered = parse_json(run.lines[0]);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->size(), count);
  auto kept = agent::load_chat(folder).value();
  ASSERT_EQ(kept.size(), 400u);
  EXPECT_EQ(kept.front()["content"], std::to_string(count - 400));
  EXPECT_EQ(kept.front()["role"], "user");
}

// A stored file under the read bound of one long array of tiny numbers
// (240 MB) builds many times its length: opening the conversation refuses it
// at once, the command's memory bounded by the file and the budget of what a
// read conversation may hold.
TEST(OrvaneCmdAgent, AFileOfTinyValuesUnderTheReadBoundIsRefusedAndCostsLittle) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  TempWorkspace workspace;
  auto folder = workspace.activity("a1");
  std::filesystem::create_directories(agent::chat_path(folder).parent_path());
  {
    std::FILE* file = std::fopen(agent::chat_path(folder).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::string piece;
    for (int i = 0; i < (1 << 20); ++i) piece += "0,";
    std::fputs("{\"messages\":[", file);
    for (int i = 0; i < 120; ++i) ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), file), piece.size());
    std::fputs("0],\"version\":1}", file);
    ASSERT_EQ(std::fclose(file), 0);
  }
  ASSERT_GT(std::filesystem::file_size(agent::chat_path(folder)), 240'000'000u);
  const auto started = std::chrono::steady_clock::now();
  auto run = test_support::run_orvane_cmd(
      {"call", "agent_history", args({{"conversation", "a1"}, {"dir", folder.string()}})});
  EXPECT_EQ(run.code, 1) << "a refused history fails the run";
  EXPECT_EQ(run.lines,
            std::vector<std::string>{"ERR: " + agent::chat_path(folder).string() + ": not a stored conversation"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(static_cast<std::uint64_t>(usage.ru_maxrss) * 1024, std::uint64_t{512} << 20);
}

}  // namespace
}  // namespace orvane
