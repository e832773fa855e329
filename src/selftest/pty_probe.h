// The self-test's terminal check: the student's interactive shell, started in
// a pseudo-terminal in the self-test workspace, must find the workspace's
// venv Python first.
#pragma once

#include <chrono>
#include <filesystem>

#include "selftest/verdict.h"

namespace orvane::selftest {

// How long the probe waits in all, and for a shell that prints nothing
// before the probe line is sent anyway.
struct ProbeLimits {
  std::chrono::seconds whole{20};
  std::chrono::seconds silent_shell{4};
};

// Starts the shell of pty::shell_command at 30×120, answers its cursor
// position queries, sends "command -v python; python -c 'print(6*7)'; echo
// PROBE_DONE; exit" once it has printed and been quiet for 300 ms (or more
// than `silent_shell` whole seconds passed), and stops at "PROBE_DONE\r\n"
// after the probe line, a second "PROBE_DONE", the shell's end or the
// limit. The shell is not killed. Passed when the output names the venv
// (compared with "/" for "\" and in lower case) and holds "42"; the detail is
// the last 8 lines of the output as the terminal shows it (plain_text).
// Errors: "open pty: {}", the shell command's own error, "spawn shell: {}",
// "take pty reader: {}".
Verdict pty_probe(const std::filesystem::path& runtime_root, const std::filesystem::path& workspace,
                  ProbeLimits limits = {});

}  // namespace orvane::selftest
