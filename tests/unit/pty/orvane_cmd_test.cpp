// The terminal through orvane-cmd, as a check would drive it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include "support/orvane_cmd.h"
#include "pty/shell_command.h"
#include "support.h"

namespace orvane::pty {
namespace {

namespace fs = std::filesystem;
using testing::Terminals;

TEST(OrvaneCmd, SpawnWaitWriteExitThenNoSuchTerminal) {
  Terminals t;  // the folders and runtime; orvane-cmd inherits the environment
  const fs::path events = t.folders.root / "events.jsonl";
  const std::string folder = t.activity().string();
  auto run = test_support::run_orvane_cmd(
      {"--events", events.string(), "call", "pty_spawn",
       json{{"cols", 100}, {"rows", 30}, {"workspace", folder}}.dump(), "wait-event", "pty-output", "orvane",
       "call", "pty_write", R"({"id":1,"data":"echo Z=$ZDOTDIR; exit\r"})", "wait-event", "pty-exit", "1",
       "call", "pty_write", R"({"id":1,"data":"x"})", "call", "pty_spawn",
       json{{"cols", 100}, {"rows", 30}, {"workspace", folder}}.dump(), "call", "pty_spawn",
       json{{"cols", 100}, {"rows", 30}, {"workspace", "/"}}.dump()});
  ASSERT_EQ(run.lines.size(), 7u) << run.error_text;
  EXPECT_EQ(run.lines[0], "1");
  auto prompt = json::parse(run.lines[1]);
  EXPECT_EQ(prompt["id"], 1);
  const std::string sign = ::geteuid() == 0 ? "# " : "% ";
  EXPECT_NE(prompt["data"].get<std::string>().find(" a " + sign), std::string::npos) << run.lines[1];
  EXPECT_EQ(run.lines[2], "null");
  EXPECT_EQ(run.lines[3], "1");
  EXPECT_EQ(run.lines[4], "ERR: no such terminal");
  EXPECT_EQ(run.lines[5], "2");
  EXPECT_EQ(run.lines[6], "ERR: 작업 폴더가 아니에요");
  EXPECT_EQ(run.code, 1);
  const std::string lines = test_support::read_whole(events);
  EXPECT_NE(lines.find("Z=" + shell_folder(t.activity()).string()), std::string::npos) << lines;
  EXPECT_NE(lines.find(R"({"event":"pty-exit","payload":1})"), std::string::npos);
}

// What the page sends for a paste of `text`: pieces of 16 KiB, each naming
// the bytes of the paste still to come after it.
std::vector<std::string> paste_calls(std::uint32_t id, const std::string& text) {
  constexpr std::size_t kPiece = 16u << 10;
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const std::string piece = text.substr(at, kPiece);
    words.insert(words.end(), {"call", "pty_write",
                               json{{"id", id}, {"data", piece}, {"more", text.size() - at - piece.size()}}.dump()});
  }
  return words;
}

TEST(OrvaneCmd, AnInterruptEndsAProgramThatDoesNotReadAndDropsThePasteBeforeIt) {
  Terminals t;
  // Three megabytes of arguments: the system takes as many as a quarter of
  // the stack's limit, so the harness is started with room for them.
  rlimit stack{};
  ASSERT_EQ(::getrlimit(RLIMIT_STACK, &stack), 0);
  const rlim_t wanted = 64u << 20;
  if (stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur < wanted &&
      (stack.rlim_max == RLIM_INFINITY || stack.rlim_max >= wanted)) {
    stack.rlim_cur = wanted;
    ASSERT_EQ(::setrlimit(RLIMIT_STACK, &stack), 0);
  }
  const fs::path events = t.folders.root / "events.jsonl";
  const std::string folder = t.activity().string();
  // Lines that leave a file behind if the shell ever runs one of them.
  std::string lines;
  for (std::size_t n = 0; lines.size() < (3u << 20); ++n) lines += fmt::format("touch pasted-ran # {:07}\r", n);
  lines.resize(3u << 20);
  lines.back() = '\r';

  std::vector<std::string> words = {
      "--events", events.string(), "call", "pty_spawn", json{{"cols", 100}, {"rows", 30}, {"workspace", folder}}.dump(),
      "wait-event", "pty-output", "orvane", "--timeout", "120",
      // The marker is printed by the program that then becomes `sleep`,
      // never by the echo of the line typed.
      "call", "pty_write", R"({"id":1,"data":"sh -c 'echo SLEEP$((1+1)); exec sleep 600'\r"})",
      "wait-event", "pty-output", "SLEEP2", "--timeout", "60"};
  const std::vector<std::string> first = paste_calls(1, lines);
  words.insert(words.end(), first.begin(), first.end());
  const std::size_t first_answers = first.size() / 3;
  const std::vector<std::string> second = paste_calls(1, lines);
  words.insert(words.end(), second.begin(), second.begin() + 3);  // its first piece only
  words.insert(words.end(), {"call", "pty_write", R"({"id":1,"data":"\u0003"})",
                             "call", "pty_write", R"({"id":1,"data":"echo END$((2+3))\r"})",
                             "wait-event", "pty-output", "END5", "--timeout", "30"});
  auto run = test_support::run_orvane_cmd(words);
  const std::size_t expected = 1 + 1 + 1 + 1 + first_answers + 1 + 1 + 1 + 1;
  ASSERT_EQ(run.lines.size(), expected) << run.error_text << "\n"
                                        << (run.lines.empty() ? "" : run.lines.back().substr(0, 400));
  for (std::size_t n = 0; n < first_answers; ++n) {
    EXPECT_EQ(run.lines[4 + n], "null") << "piece " << n << " of the first paste";
  }
  EXPECT_EQ(run.lines[4 + first_answers], "ERR: terminal input is full") << "the second paste, refused whole";
  EXPECT_EQ(run.lines[5 + first_answers], "null") << "the interrupt";
  EXPECT_EQ(run.lines[6 + first_answers], "null");
  EXPECT_NE(run.lines[7 + first_answers].find("END5"), std::string::npos) << "the shell answers after the interrupt";
  EXPECT_EQ(run.code, 1) << "the refusal is an error: " << run.error_text;
  EXPECT_FALSE(fs::exists(t.activity() / "pasted-ran")) << "a pasted line ran after the interrupt";
}

TEST(OrvaneCmd, WaitEventGivesUpAfterItsTimeout) {
  Terminals t;
  auto run = test_support::run_orvane_cmd({"wait-event", "pty-exit", "1", "--timeout", "0.2"});
  ASSERT_EQ(run.lines.size(), 1u) << run.error_text;
  EXPECT_EQ(run.lines[0], R"(ERR: wait-event pty-exit: no event holding "1" within 0.2 s)");
  EXPECT_EQ(run.code, 1);
  auto usage = test_support::run_orvane_cmd({"wait-event", "pty-exit", "1", "--timeout", "soon"});
  EXPECT_EQ(usage.code, 2);
}

}  // namespace
}  // namespace orvane::pty
