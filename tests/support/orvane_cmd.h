// Runs the built harness `orvane-cmd` as a child process for tests: its exit
// status, its standard error, and its standard output as written and split
// into lines. Every run has its stall watch on, and a stall line in its
// standard error fails the test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"
#include "util/result.h"

namespace orvane::test_support {

struct CmdRun {
  std::string output;               // standard output as written
  std::vector<std::string> lines;  // standard output, one entry per line
  std::string error_text;          // standard error
  int code = -1;
};

// The harness watches its main thread at this limit in every test run
// (ORVANE_STALL_MS), and a run that names a stall fails its test.
inline constexpr const char* kStallLimitMs = "250";

// `environment` with the stall watch on at kStallLimitMs.
inline void watch_stalls(process::Environment& environment) {
  std::erase_if(environment, [](const auto& entry) { return entry.first == "ORVANE_STALL_MS"; });
  environment.emplace_back("ORVANE_STALL_MS", kStallLimitMs);
}

// `command` with the stall watch on, in our environment when it names none.
inline void watch_stalls(process::Command& command) {
  if (!command.env) command.env = process::current_environment();
  watch_stalls(*command.env);
}

// orvane-cmd with `words`, in our environment with the stall watch on.
inline process::Command orvane_cmd_command(const std::vector<std::string>& words) {
  process::Command command;
  command.argv = {std::string(ORVANE_BINARY_DIR) + "/orvane-cmd"};
  command.argv.insert(command.argv.end(), words.begin(), words.end());
  watch_stalls(command);
  return command;
}

// Fails the test for every stall line in a run's standard error.
inline void expect_no_stall(const std::string& error_text, const std::vector<std::string>& words) {
  for (std::size_t start = 0; start < error_text.size();) {
    std::size_t end = error_text.find('\n', start);
    if (end == std::string::npos) end = error_text.size();
    std::string_view line(error_text.data() + start, end - start);
    if (line.starts_with("orvane: main thread stalled "))
      ADD_FAILURE() << line << " (orvane-cmd " << (words.empty() ? "" : words.front()) << " …)";
    start = end + 1;
  }
}

inline CmdRun run_orvane_cmd(const std::vector<std::string>& words) {
  process::Command command = orvane_cmd_command(words);
  auto output = process::run_capture(command, {.timeout = std::chrono::minutes(2)});
  EXPECT_TRUE(output) << output.error();
  CmdRun run;
  if (!output) return run;
  expect_no_stall(output->stderr_text, words);
  run.code = output->status.code;
  run.error_text = output->stderr_text;
  run.output = output->stdout_text;
  const std::string& text = run.output;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    run.lines.push_back(text.substr(start, end - start));
  }
  return run;
}

// The standard error of orvane-cmd runs started in the background, each
// read as it comes on a thread of its own (so a run never waits on a full
// pipe). Dropping the check reads what is left and fails the test for every
// stall line: declare it before the runs it starts, so that it is dropped
// after they have ended.
class StallCheck {
 public:
  StallCheck();
  StallCheck(const StallCheck&) = delete;
  StallCheck& operator=(const StallCheck&) = delete;
  ~StallCheck();

  // Starts `command` (orvane-cmd, or a program that runs it) with the stall
  // watch on and its standard error read here. `words` name the run in a
  // failure.
  Result<process::Child> spawn(process::Command command, const std::vector<std::string>& words);

  struct Reader;

 private:
  std::vector<std::unique_ptr<Reader>> readers_;
};

// orvane-cmd started in the background with `words`, its standard output
// let go, its standard error read by `stalls`.
inline process::Child start_orvane_cmd(const std::vector<std::string>& words, StallCheck& stalls) {
  process::Command command = orvane_cmd_command(words);
  command.stdout_mode = process::Stdio::null;
  auto child = stalls.spawn(command, words);
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(*child) : process::Child();
}

}  // namespace orvane::test_support

// Tests outside namespace orvane name it test_support too.
namespace test_support = orvane::test_support;
