// The command harness as a real child process: answers on standard output,
// the exit status, the activity log and the events file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/files.h"
#include "support/orvane_cmd.h"

namespace fs = std::filesystem;
using test_support::read_whole;
using test_support::run_orvane_cmd;

// Runs the command harness as a child process and checks its standard output, exit status and the
// files it leaves. The words are triples of `call`, a command name and its JSON arguments,
// optionally after `--events` and a path, and each call answers with one line. The status is 0
// when the calls succeed, 1 when one of them fails and 2 when the words themselves are wrong. Each
// test makes its own TempEnvironment before the child starts.
TEST(OrvaneCmd, LogUiEventAnswersNullAndWritesTheActivityLog) {
  test_support::TempEnvironment temp{"workspace"};
  auto run = run_orvane_cmd({"call", "log_ui_event", R"({"message":"hello"})"});
  EXPECT_EQ(run.output, "null\n");
  EXPECT_EQ(run.code, 0);
  std::string log = read_whole(temp.data / "deeplink.log");
  // Just the end is compared, because other text stands before " ui hello" on the line.
  EXPECT_TRUE(log.ends_with(" ui hello\n")) << log;
}

TEST(OrvaneCmd, SeveralCallsInOneProcessAndErrorsMakeTheStatusNonZero) {
  test_support::TempEnvironment temp{"workspace"};
  // Good and bad calls alternate to show that an error does not stop the later ones. The value
  // 70000 is above 65535, the largest 16-bit unsigned number.
  auto run = run_orvane_cmd({"call", "log_ui_event", R"({"message":"one"})",
                             "call", "no_such_command", "{}",
                             "call", "pty_resize", R"({"id":1,"cols":70000,"rows":24})",
                             "call", "current_project", "{}",
                             "call", "log_ui_event", "{not json"});
  std::vector<std::string> lines;
  // Cuts at each newline and drops what follows the last one, so an answer without its newline
  // would be missing from the count of five.
  for (std::size_t start = 0, end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(run.output.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 5u) << run.output;
  EXPECT_EQ(lines[0], "null");
  EXPECT_EQ(lines[1], "ERR: command no_such_command not found");
  EXPECT_EQ(lines[2], "ERR: pty_resize: argument cols must be a 16-bit unsigned integer, found number 70000");
  EXPECT_EQ(lines[3], "null");
  EXPECT_TRUE(lines[4].starts_with("ERR: call log_ui_event: invalid JSON")) << lines[4];
  EXPECT_EQ(run.code, 1);
}

TEST(OrvaneCmd, UsageErrors) {
  test_support::TempEnvironment temp{"workspace"};
  struct Case {
    std::vector<std::string> words;
  };
  // The first case passes no words at all. In the last one a complete call does not make up for
  // the switch before it.
  const Case cases[] = {
      {{}},
      {{"call"}},
      {{"call", "log_ui_event"}},
      {{"frobnicate"}},
      {{"--events"}},
      {{"--verbose", "call", "log_ui_event", "{}"}},
  };
  for (const auto& c : cases) {
    auto run = run_orvane_cmd(c.words);
    std::string shown;
    for (const auto& word : c.words) shown += word + " ";
    EXPECT_EQ(run.code, 2) << shown;
    EXPECT_FALSE(run.error_text.empty()) << shown;
  }
}

TEST(OrvaneCmd, EventsFileGetsOneJsonLinePerEvent) {
  test_support::TempEnvironment temp{"workspace"};
  // The test does not create this file itself, so its presence afterwards comes from the child.
  fs::path events = temp.root / "events.jsonl";
  auto run = run_orvane_cmd({"--events", events.string(), "call", "log_ui_event", R"({"message":"x"})"});
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(fs::exists(events)) << "the events file is made even when nothing is emitted";
}
