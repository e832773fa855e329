// The student's shell as every terminal runs it: an interactive zsh in the
// activity folder with the student environment, pointed (ZDOTDIR) at a start
// folder of ours whose generated .zshrc puts the runtimes first on PATH again,
// after the system's start files had their say.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/process.h"
#include "util/result.h"

namespace orvane::pty {

// What a terminal starts: the program, its arguments, its whole environment
// and the folder it runs in.
struct ShellCommand {
  // "/bin/zsh -i" (interactive, no login shell) as runtime::student_argv
  // starts it: the sandbox (or orvane-confine) first, zsh's words last.
  std::string program;
  std::vector<std::string> arguments;
  process::Environment environment;
  std::filesystem::path folder;
  // The program is the shell's watch itself (orvane-confine), not a sandbox
  // that holds the watch: it may hear the terminal's hang-up.
  bool watch_leads = false;
};

// The start folder of shells that run in `folder`: {data folder}/shell/ and
// 16 lowercase hex digits of a 64-bit FNV-1a hash of the folder's text. One
// per folder, so two activities started at once never read each other's PATH.
// Creates nothing.
std::filesystem::path shell_folder(const std::filesystem::path& folder);

// The seven lines of .zshrc for the PATH value `path` (every ' written '\''),
// and with `keep_history` six more that keep the shell's history in
// ~/.zsh_history, written as each line runs.
std::string zshrc_text(std::string_view path, bool keep_history = false);

// Writes {shell_folder(folder)}/.zshrc for the student environment of `root`
// and `folder` (written to a temporary name, then renamed over it; in the
// sandbox form, whose HOME is the activity's own, keeping the history) and
// answers the command, which runs sandboxed in `folder` with the start
// folder readable. The environment: ours; SHELL (the account's login shell)
// only when ours has none; ZDOTDIR; the student pairs in order; minus the
// interpreter and package-manager variables (never one just set); sealed
// (runtime::seal_environment).
// Errors: "create shell dir: {cause}", "write .zshrc: {cause}".
Result<ShellCommand> shell_command(const std::filesystem::path& root, const std::filesystem::path& folder);

}  // namespace orvane::pty
