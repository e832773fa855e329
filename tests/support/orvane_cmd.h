// Runs the built harness `orvane-cmd` as a child process for tests: its exit
// status, its standard error, and its standard output as written and split
// into lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "util/process.h"

namespace orvane::test_support {

struct CmdRun {
  std::string output;               // standard output as written
  std::vector<std::string> lines;  // standard output, one entry per line
  std::string error_text;          // standard error
  int code = -1;
};

inline CmdRun run_orvane_cmd(const std::vector<std::string>& words) {
  process::Command command;
  command.argv = {std::string(ORVANE_BINARY_DIR) + "/orvane-cmd"};
  command.argv.insert(command.argv.end(), words.begin(), words.end());
  auto output = process::run_capture(command, {.timeout = std::chrono::minutes(2)});
  EXPECT_TRUE(output) << output.error();
  CmdRun run;
  if (!output) return run;
  run.code = output->status.code;
  run.error_text = output->stderr_text;
  run.output = output->stdout_text;
  const std::string& text = run.output;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    run.lines.push_back(text.substr(start, end - start));
  }
  return run;
}

// orvane-cmd started in the background with `words`, its output let go.
inline process::Child start_orvane_cmd(const std::vector<std::string>& words) {
  process::Command command;
  command.argv = {std::string(ORVANE_BINARY_DIR) + "/orvane-cmd"};
  command.argv.insert(command.argv.end(), words.begin(), words.end());
  command.stdout_mode = process::Stdio::null;
  command.stderr_mode = process::Stdio::null;
  auto child = process::spawn(command);
  EXPECT_TRUE(child) << child.error();
  return child ? std::move(*child) : process::Child();
}

}  // namespace orvane::test_support

// Tests outside namespace orvane name it test_support too.
namespace test_support = orvane::test_support;
