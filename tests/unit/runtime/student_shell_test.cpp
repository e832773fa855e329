// The student shell builder: interpreter, folder, group and environment.
#include "runtime/student_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

namespace orvane {
namespace {

std::optional<std::string> lookup(const process::Environment& environment, std::string_view name) {
  for (const auto& [key, value] : environment)
    if (key == name) return value;
  return std::nullopt;
}

TEST(StudentShell, RunsShWithTheLineInTheFolderWithoutInheritedInterpreterVariables) {
  ::setenv("NODE_OPTIONS", "--inspect", 1);
  ::setenv("PYTHONPATH", "/elsewhere", 1);
  ::setenv("npm_config_prefix", "/tmp/p", 1);
  const process::Command command = runtime::student_shell("echo 'a  b' | cat", "/tmp/activity", "/tmp/runtimes/x");
  ::unsetenv("NODE_OPTIONS");
  ::unsetenv("PYTHONPATH");
  ::unsetenv("npm_config_prefix");

  EXPECT_EQ(command.argv, (std::vector<std::string>{"/bin/sh", "-c", "echo 'a  b' | cat"}));
  EXPECT_EQ(command.cwd, "/tmp/activity");
  ASSERT_TRUE(command.env.has_value());
  EXPECT_FALSE(lookup(*command.env, "NODE_OPTIONS"));
  EXPECT_FALSE(lookup(*command.env, "PYTHONPATH"));
  EXPECT_FALSE(lookup(*command.env, "npm_config_prefix"));
  const auto path = lookup(*command.env, "PATH");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->rfind("/tmp/activity/.venv/bin", 0), 0u) << *path;
}

TEST(StudentShell, StartsALineThatSeesItsFolder) {
  process::Command command = runtime::student_shell("pwd; echo $CI", "/tmp", "/tmp/none");
  auto output = process::run_capture(command);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text.substr(0, 5), "/tmp\n");
}

}  // namespace
}  // namespace orvane
