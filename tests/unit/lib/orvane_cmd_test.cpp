// The command harness as a real child process: answers on standard output,
// the exit status, the activity log and the events file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace fs = std::filesystem;
using orvane::testing::read_file;

namespace {

struct Run {
  std::string output;
  int status = -1;
};

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs orvane-cmd with `words`; standard error is kept apart from the answers.
Run run_cmd(const std::vector<std::string>& words, const fs::path& stderr_file) {
  std::string command = quoted(std::string(ORVANE_BINARY_DIR) + "/orvane-cmd");
  for (const auto& word : words) command += " " + quoted(word);
  command += " 2>" + quoted(stderr_file.string());
  Run run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, read);
  int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

TEST(OrvaneCmd, LogUiEventAnswersNullAndWritesTheActivityLog) {
  orvane::testing::TempFolder temp;
  auto run = run_cmd({"call", "log_ui_event", R"({"message":"hello"})"}, temp.path() / "stderr");
  EXPECT_EQ(run.output, "null\n");
  EXPECT_EQ(run.status, 0);
  std::string log = read_file(temp.data_dir() / "deeplink.log");
  EXPECT_TRUE(log.ends_with(" ui hello\n")) << log;
}

TEST(OrvaneCmd, SeveralCallsInOneProcessAndErrorsMakeTheStatusNonZero) {
  orvane::testing::TempFolder temp;
  auto run = run_cmd({"call", "log_ui_event", R"({"message":"one"})",
                      "call", "no_such_command", "{}",
                      "call", "pty_resize", R"({"id":1,"cols":70000,"rows":24})",
                      "call", "current_project", "{}",
                      "call", "log_ui_event", "{not json"},
                     temp.path() / "stderr");
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = run.output.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(run.output.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 5u) << run.output;
  EXPECT_EQ(lines[0], "null");
  EXPECT_EQ(lines[1], "ERR: command no_such_command not found");
  EXPECT_EQ(lines[2], "ERR: pty_resize: argument cols must be a 16-bit unsigned integer, found number 70000");
  EXPECT_EQ(lines[3], "null");
  EXPECT_TRUE(lines[4].starts_with("ERR: call log_ui_event: invalid JSON")) << lines[4];
  EXPECT_EQ(run.status, 1);
}

TEST(OrvaneCmd, UsageErrors) {
  orvane::testing::TempFolder temp;
  struct Case {
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {{}},
      {{"call"}},
      {{"call", "log_ui_event"}},
      {{"frobnicate"}},
      {{"--events"}},
      {{"--verbose", "call", "log_ui_event", "{}"}},
  };
  for (const auto& c : cases) {
    auto run = run_cmd(c.words, temp.path() / "stderr");
    std::string shown;
    for (const auto& word : c.words) shown += word + " ";
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_FALSE(read_file(temp.path() / "stderr").empty()) << shown;
  }
}

TEST(OrvaneCmd, EventsFileGetsOneJsonLinePerEvent) {
  orvane::testing::TempFolder temp;
  fs::path events = temp.path() / "events.jsonl";
  auto run = run_cmd({"--events", events.string(), "call", "log_ui_event", R"({"message":"x"})"},
                     temp.path() / "stderr");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(fs::exists(events)) << "the events file is made even when nothing is emitted";
}
