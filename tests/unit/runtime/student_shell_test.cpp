// The student shell builder: interpreter, folder, group and environment.
#include "runtime/student_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "support/environment.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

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

  ASSERT_GE(command.argv.size(), 4u);
  EXPECT_EQ(command.argv.front(), runtime::confine_program().string());
  EXPECT_EQ(std::vector<std::string>(command.argv.end() - 4, command.argv.end()),
            (std::vector<std::string>{"--", "/bin/sh", "-c", "echo 'a  b' | cat"}));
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

// The words orvane-confine is given: each folder after its option, the
// command after "--".
TEST(StudentShell, ConfinesTheCommandToItsFolderTheRuntimesAndTheCaches) {
  test_support::TempEnvironment env({"data", "workspace", "tmp"});
  env.environment.set("TMPDIR", (env.root / "tmp").string());
  env.environment.set("HOME", (env.root / "home").string());
  const auto words = runtime::confined_shell_argv(
      "ls", runtime::confinement(env.workspace / "p" / "a1", env.data / "runtimes" / "r1"));
  auto granted = [&](std::string_view option, const fs::path& path) {
    for (std::size_t at = 1; at + 1 < words.size() && words[at] != "--"; at += 2)
      if (words[at] == option && words[at + 1] == path.string()) return true;
    return false;
  };
  struct Case {
    const char* option;
    fs::path path;
  };
  const Case cases[] = {
      {"--read", "/usr"},
      {"--read", "/etc"},
      {"--read", env.data / "runtimes" / "r1"},
      {"--write", env.workspace / "p" / "a1"},
      {"--write", env.workspace / ".venv"},
      {"--write", env.root / "tmp"},
      {"--write", "/dev"},
      {"--make", env.data / "npm-cache"},
      {"--make", env.data / "npm-global"},
      {"--make", env.data / "pip-cache"},
      {"--make", env.data / "uv-cache"},
      {"--make", env.data / "corepack"},
  };
  for (const auto& c : cases) EXPECT_TRUE(granted(c.option, c.path)) << c.option << " " << c.path;
  for (const fs::path& never : {env.root / "home", env.data, env.workspace, env.workspace / "p"}) {
    for (const char* option : {"--read", "--write", "--make"})
      EXPECT_FALSE(granted(option, never)) << option << " " << never;
  }
  EXPECT_EQ(std::vector<std::string>(words.end() - 4, words.end()),
            (std::vector<std::string>{"--", "/bin/sh", "-c", "ls"}));
}

// A temporary folder that holds the home folder would open the home folder too.
TEST(StudentShell, ATemporaryFolderHoldingTheHomeFolderIsNotGranted) {
  test_support::TempEnvironment env({"data", "workspace", "home"});
  env.environment.set("TMPDIR", env.root.string());
  env.environment.set("HOME", (env.root / "home").string());
  const auto confined = runtime::confinement(env.workspace / "a1", env.data / "runtimes" / "r1");
  EXPECT_EQ(std::ranges::count(confined.write, env.root), 0) << "the temporary folder holds the home folder";
  env.environment.set("HOME", "/nonexistent-home");
  const auto apart = runtime::confinement(env.workspace / "a1", env.data / "runtimes" / "r1");
  EXPECT_EQ(std::ranges::count(apart.write, env.root), 1);
}

}  // namespace
}  // namespace orvane
