// The git command line, for tests that look at repositories the way a
// student's own git would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "util/process.h"

namespace orvane::test_support {

// Runs git with `words` in `folder` (a fixed author) and answers its output
// without the last line break; a failure is a test failure.
inline std::string git(const std::filesystem::path& folder, std::vector<std::string> words) {
  process::Command command;
  command.argv = {"git", "-c", "user.name=T", "-c", "user.email=t@example.com"};
  command.argv.insert(command.argv.end(), words.begin(), words.end());
  command.cwd = folder.string();
  auto output = process::run_capture(command, {.timeout = std::chrono::minutes(1)});
  EXPECT_TRUE(output && output->status.success()) << (output ? output->stderr_text : output.error());
  if (!output) return {};
  auto text = output->stdout_text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Whether `text` is a full commit id: 40 lower-case hex digits.
inline bool is_commit_id(const std::string& text) {
  return text.size() == 40 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace orvane::test_support

// Tests outside namespace orvane name it test_support too.
namespace test_support = orvane::test_support;
