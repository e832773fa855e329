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

// Runs `command_line` through runtime::student_shell in `folder` with the student
// environment of `runtime_root` plus CI=1, npm_config_yes=true,
// PIP_NO_INPUT=1, PYTHONUNBUFFERED=1 and GIT_TERMINAL_PROMPT=0. Blocks until
// the command has ended (run it on the blocking pool).
//
// The text is "$ {command_line}\n{output}\n{note}": the output with "\r\n" as
// "\n" and trailing white space removed, or "(no output)"; the note one of
// "[exit code {}]", "[stopped by the student]", "[timed out after {}s and was
// stopped — run long-lived programs in the background]", "[ended]" (killed by
// a signal from elsewhere), "[error waiting for the command: {}]". ok only
// for exit code 0. A blank line answers "command is required" and a failed
// start "could not start the shell: {}", without the other parts.
//
// `cancelled` is asked every 50 ms; `running` gets the process group right
// after the start and nothing once the output is read (not called when the
// command does not start). On time-out and cancel the whole group is killed
// and the shell reaped, and so is every process that still carries the
// command's mark (kRunMarkName) after leaving the group. After a normal end,
// programs the command left running in the background are left alone; the
// answer comes at most about 500 ms after the shell ended even while they
// hold the pipes open.
ToolResult run_shell(const std::string& command_line, std::uint64_t limit_seconds, const std::filesystem::path& folder,
                     const std::filesystem::path& runtime_root, const CancelPoll& cancelled,
                     const RunningHook& running);

}  // namespace orvane::agent
