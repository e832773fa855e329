// The agent's runner of one student shell command: no input, standard output
// and standard error collected together, stopped by its time limit or a
// cancel of the run, and answered as one text for the model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/tools/hooks.h"
#include "agent/tools/result.h"

namespace orvane::agent {

// Output beyond this is not kept: the first kShellHeadBytes and the last
// kShellTailBytes stay, with one marker line between them. The pipes are
// still read to their end, so the command never blocks on a full pipe.
inline constexpr std::size_t kShellHeadBytes = 8u << 20;
inline constexpr std::size_t kShellTailBytes = 1u << 20;
// The environment entry, a fresh value per command, by which every process a
// command started is found on time-out and cancel, also one that left its
// process group.
inline constexpr std::string_view kRunMarkName = "ORVANE_RUN";

// The note of a command stopped at its time limit ({} the limit in seconds).
// What it started has ended with it, so it cannot tell the agent to leave a
// program running: the app's server is the preview's own.
inline constexpr std::string_view kTimedOutNote =
    "[timed out after {}s and was stopped \u2014 everything it started has ended; the app's server is the "
    "preview's development server, which runs on its own]";

// Runs `command_line` through runtime::student_shell in `folder` with the student
// environment of `runtime_root` plus CI=1, npm_config_yes=true,
// PIP_NO_INPUT=1, PYTHONUNBUFFERED=1 and GIT_TERMINAL_PROMPT=0. Blocks until
// the command has ended (run it on the blocking pool).
//
// The text is "$ {command_line}\n{output}\n{note}": the output with "\r\n" as
// "\n" and trailing white space removed, or "(no output)"; the note one of
// "[exit code {}]", "[stopped by the student]", kTimedOutNote with the limit,
// "[ended]" (killed by a signal from elsewhere), "[error waiting for the
// command: {}]". ok only
// for exit code 0. A blank line answers "command is required" and a failed
// start "could not start the shell: {}", without the other parts.
//
// `cancelled` is asked every 50 ms; `running` gets the process group right
// after the start and nothing once the output is read (not called when the
// command does not start). On time-out and cancel the command is ended with
// everything it started (process::end: its watch or sandbox is asked
// first, then its group is killed) and the shell reaped, and so is every
// process that still carries the command's mark (kRunMarkName). Whatever
// the command leaves running in the background ends with it in either form
// (its sandbox, or orvane-confine's watch); the answer comes at most about
// 500 ms after the shell ended even while something holds the pipes open.
ToolResult run_shell(const std::string& command_line, std::uint64_t limit_seconds, const std::filesystem::path& folder,
                     const std::filesystem::path& runtime_root, const CancelPoll& cancelled,
                     const RunningHook& running);

}  // namespace orvane::agent
