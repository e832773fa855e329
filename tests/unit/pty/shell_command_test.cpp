/*
 * Pins down how a student's interactive zsh is prepared: the start file's text, the folder under
 * the data folder that holds it, and the command that runs the shell. These meet in shell_command,
 * which writes .zshrc into shell_folder(folder) and points ZDOTDIR there, so the tests compare the
 * file on disk with the environment returned. Neither function is handed a data folder, so a
 * TempEnvironment has to be alive before they are called.
 */
#include "pty/shell_command.h"

#include "runtime/student_shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>

#include "support/files.h"
#include "support/environment.h"
#include "support/runtime_archive.h"
#include "runtime/paths.h"
#include "util/files.h"

namespace orvane::pty {
namespace {

namespace fs = std::filesystem;
using test_support::read_whole;
using test_support::TempEnvironment;

// The first match wins, so a second entry of the same name goes unseen here; nullopt means absent,
// which differs from an empty value.
std::optional<std::string> value_of(const process::Environment& environment, const std::string& name) {
  for (const auto& [key, value] : environment)
    if (key == name) return value;
  return std::nullopt;
}

// Keeps order and duplicates, which the checks of position and count depend on.
std::vector<std::string> names_of(const process::Environment& environment) {
  std::vector<std::string> names;
  for (const auto& pair : environment) names.push_back(pair.first);
  return names;
}

TEST(Zshrc, MatchesTheGoldenFile) {
  auto golden = files::read_file(fs::path(ORVANE_SOURCE_DIR) / "tests/unit/pty/golden/zshrc");
  ASSERT_TRUE(golden) << golden.error();
  // The quote in the path makes the golden text cover shell quoting too; the second parameter is
  // left at its default.
  EXPECT_EQ(zshrc_text("/w/it's/.venv/bin:/usr/bin"), *golden);
}

TEST(ShellFolder, OnePerFolderUnderTheDataFolder) {
  TempEnvironment folders;
  const fs::path first = shell_folder("/w/p/a1");
  EXPECT_EQ(first.parent_path(), folders.data / "shell");
  // regex_match has to cover the whole name: a 64-bit hash is 16 hex digits, so one printed
  // without its leading zeros would fail.
  EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex("[0-9a-f]{16}"))) << first;
  EXPECT_EQ(shell_folder("/w/p/a1"), first);
  EXPECT_NE(shell_folder("/w/p/a2"), first);
  // FNV-1a of the empty text: the hash is stable from run to run.
  EXPECT_EQ(shell_folder("").filename(), "cbf29ce484222325");
}

TEST(ShellCommand, WritesTheFoldersZshrcAndTheEnvironmentInOrder) {
  TempEnvironment folders;
  folders.environment.set("PYTHONPATH", "/somewhere");
  folders.environment.set("NODE_OPTIONS", "--inspect");
  folders.environment.set("npm_config_registry", "http://registry.invalid");
  folders.environment.set("NPM_CONFIG_CACHE", "/inherited-cache");
  // With none inherited, shell_command has to supply SHELL itself.
  folders.environment.unset("SHELL");
  const fs::path root = folders.root / "rt";
  const fs::path folder = folders.workspace / "it's";
  fs::create_directories(folder);

  auto command = shell_command(root, folder);
  ASSERT_TRUE(command) << command.error();
  // zsh -i, started as every student command is, with its start files readable.
  const auto expected = runtime::student_argv({"/bin/zsh", "-i"}, folder, root,
                                              {.own_session = false, .read_only = {shell_folder(folder)}});
  EXPECT_EQ(command->program, expected.front());
  EXPECT_EQ(command->arguments, std::vector<std::string>(expected.begin() + 1, expected.end()));
  EXPECT_EQ(command->folder, folder);
  const auto& environment = command->environment;
  const fs::path start_folder = shell_folder(folder);
  EXPECT_EQ(value_of(environment, "ZDOTDIR"), start_folder.string());
  // An absent PATH becomes empty text, so the next check fails with a message and nothing throws.
  const std::string path = value_of(environment, "PATH").value_or("");
  EXPECT_TRUE(path.starts_with((folder / ".venv" / "bin").string() + ":")) << path;
  // The history is kept where HOME is the activity's own: in the sandbox.
  const bool sandboxed = runtime::sandbox_support().form == runtime::SandboxForm::namespaces;
  EXPECT_EQ(read_whole(start_folder / ".zshrc"), zshrc_text(path, sandboxed));
  // Inside single quotes a quote is written by closing, escaping and reopening: it's becomes
  // it'\''s.
  EXPECT_NE(read_whole(start_folder / ".zshrc").find("it'\\''s"), std::string::npos);
  EXPECT_FALSE(value_of(environment, "PYTHONPATH"));
  EXPECT_FALSE(value_of(environment, "NODE_OPTIONS"));
  EXPECT_FALSE(value_of(environment, "npm_config_registry"));
  // Set by the student environment, so never removed as a package-manager name.
  // With Landlock alone, the activity's own, where the rules let it write.
  EXPECT_EQ(value_of(environment, "NPM_CONFIG_CACHE"),
            ((sandboxed ? folders.data : runtime::activity_caches(folder)) / "npm-cache").string());
  EXPECT_TRUE(value_of(environment, "SHELL").has_value());
  // Ours first, then SHELL and ZDOTDIR, then the student pairs that were new.
  auto names = names_of(environment);
  auto shell_at = std::find(names.begin(), names.end(), "SHELL");
  auto zdotdir_at = std::find(names.begin(), names.end(), "ZDOTDIR");
  auto runtimes_at = std::find(names.begin(), names.end(), "ORVANE_RUNTIMES");
  EXPECT_TRUE(shell_at < zdotdir_at && zdotdir_at < runtimes_at);
  // value_of stops at the first PATH, so a second one would show only in this count.
  EXPECT_EQ(std::count(names.begin(), names.end(), "PATH"), 1);
  // No temporary file is left beside .zshrc.
  EXPECT_EQ(test_support::entry_names(start_folder), std::vector<std::string>{".zshrc"});
}

TEST(ShellCommand, KeepsAnInheritedShell) {
  TempEnvironment folders;
  folders.environment.set("SHELL", "/opt/custom/shell");
  fs::create_directories(folders.workspace / "a");
  auto command = shell_command(folders.root / "rt", folders.workspace / "a");
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(value_of(command->environment, "SHELL"), "/opt/custom/shell");
}

TEST(ShellCommand, UnwritableShellFolderIsAnError) {
  TempEnvironment folders;
  fs::create_directories(folders.data);
  // A plain file where the shell folder's parent belongs makes creating the folder fail whatever
  // the user's permissions, even as root.
  ASSERT_TRUE(files::write_file(folders.data / "shell", "not a folder"));
  auto command = shell_command(folders.root / "rt", folders.workspace / "a");
  ASSERT_FALSE(command);
  EXPECT_TRUE(command.error().starts_with("create shell dir: ")) << command.error();
}

}  // namespace
}  // namespace orvane::pty
