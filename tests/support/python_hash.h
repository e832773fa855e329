// Runs a Python 3.11 program with PYTHONHASHSEED=0, so its hash() of bytes is
// SipHash-1-3 with zero keys: the reference for the program's fingerprints.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/process.h"

namespace orvane::test_support {

// The program's standard output split into lines (a failure fails the test).
inline std::vector<std::string> run_python_hashseed0(const std::string& program, const std::vector<std::string>& arguments) {
  process::Command command;
  command.argv = {"python3", "-c", program};
  command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
  auto environment = process::current_environment();
  std::erase_if(environment, [](const auto& pair) { return pair.first == "PYTHONHASHSEED"; });
  environment.push_back({"PYTHONHASHSEED", "0"});
  command.env = environment;
  auto output = process::run_capture(command);
  EXPECT_TRUE(output && output->status.success()) << (output ? output->stderr_text : output.error());
  std::vector<std::string> lines;
  if (!output) return lines;
  const std::string& text = output->stdout_text;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

}  // namespace orvane::test_support

// Tests outside namespace orvane name it test_support too.
namespace test_support = orvane::test_support;
