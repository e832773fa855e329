// The checks after a reply without tool calls: when the run changed
// TypeScript files the project is compiled with its own `tsc`, and while the
// development server runs its log and the preview page's log are scanned for
// error lines written since the agent's last change. What they find is shown
// as two pseudo tool calls ("type_check", "runtime_check") and sent to the
// model as one "[Orvane type check]" message, at most three times a run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent/clip.h"
#include "agent/events.h"
#include "agent/host.h"
#include "agent/model/turn.h"
#include "agent/tools/spill.h"
#include "runtime/own_folder.h"
#include "util/run_blocking.h"

namespace orvane::agent {

// ---- TypeScript edits

// Whether `path` names a TypeScript source: lower-cased and without trailing
// white space it ends with ".ts", ".tsx", ".mts" or ".cts".
bool is_typescript_path(std::string_view path);

// The TypeScript paths a tool call names: the "path" of write_file and
// edit_file, the "*** Update File:", "*** Add File:" and "*** Move to:"
// headers of apply_patch (deleted files are not taken); nothing for other
// tools or arguments that are not JSON.
std::vector<std::string> typescript_paths(const ToolCall& call);

// ---- log marks

// Read positions (bytes) in `.orvane/dev.log` and `.orvane/browser.log`.
struct LogMark {
  std::uint64_t dev = 0;
  std::uint64_t browser = 0;

  // Each log's current length; 0 for a log that is missing or cannot be
  // examined.
  static LogMark now(const std::filesystem::path& folder);
};

// Whether a trimmed log line reports an error ("error", "failed", "cannot",
// "not found" … as words) and is not a count of none ("0 errors", "no
// errors", "errors: 0").
bool is_error_line(std::string_view line);

// The error lines of one log's bytes from `from` on (from the start when
// `from` lies beyond the end), each cut to 400 characters, repeats dropped,
// as "[{label}] {line}".
std::vector<std::string> error_entries(std::string_view bytes, std::uint64_t from, std::string_view label);

// The first 14 error entries of the development server's log, then of the
// page's, since `mark`, joined with line feeds; empty when there are none.
std::string runtime_errors(const std::filesystem::path& folder, const LogMark& mark);

// ---- the type check

// What a shell command of the agent answered: its success and its text
// ("$ {command}\n{output}\n[{note}]").
struct ShellOutcome {
  bool ok = false;
  std::string text;
};

// The agent's runner of one shell command (run_shell): command line, time
// limit in seconds, folder, runtimes root, cancel poll, and the callback
// told of the command's process (true with its id after the start, false
// after its output is read).
using ShellRunner = std::function<ShellOutcome(const std::string& command_line, std::uint64_t limit_seconds,
                                               const std::filesystem::path& folder,
                                               const std::filesystem::path& runtime_root,
                                               const std::function<bool()>& cancelled,
                                               const std::function<void(bool running, pid_t process)>& running)>;

inline constexpr std::string_view kTypeCheckCommand = "node node_modules/typescript/bin/tsc --noEmit --pretty false";
inline constexpr std::uint64_t kTypeCheckSeconds = 180;

// Compiles the project with its own tsc through `run`, when the folder has
// `tsconfig.json` and `node_modules/typescript/bin/tsc` (links followed);
// nothing otherwise. The run's cancel mark stops it; its process group is
// not recorded as the run's command. Blocks (run it on the blocking pool).
template <Host H>
std::optional<ShellOutcome> type_check(const std::filesystem::path& folder, const std::filesystem::path& runtime_root,
                                       const H& host, const ShellRunner& run) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(folder / "tsconfig.json", error)) return std::nullopt;
  if (!std::filesystem::is_regular_file(folder / "node_modules" / "typescript" / "bin" / "tsc", error))
    return std::nullopt;
  return run(std::string(kTypeCheckCommand), kTypeCheckSeconds, folder, runtime_root,
             [held = host.clone()] { return held.cancelled(); }, [](bool, pid_t) {});
}

// ---- the end-of-run checks

inline constexpr std::uint32_t kCheckPasses = 3;
// The logs are read this long after the reply, so that what the last change
// set off has reached them.
inline constexpr std::chrono::milliseconds kLogSettle{1500};

// What a run keeps for its checks.
struct CheckState {
  LogMark marks;                  // taken at the start, after changing tool calls and after each check
  bool typescript_edited = false;  // a TypeScript file changed since the last type check
  std::uint32_t passes = 0;       // check passes that sent findings to the model
};

// What a finished tool call changes for the checks: a successful call that
// named TypeScript files sets the edited flag, and every call but the ones
// that only read (read_file, fetch_url, ask_student, list_files,
// search_files, linked_files, project_outputs) moves the log marks, so the
// logs are read from the agent's last change on.
void after_tool_call(CheckState& state, const std::filesystem::path& folder, const ToolCall& call, bool ok);

enum class AfterChecks { next_step, end_run };

// The text of the check message for the model.
std::string check_message(const std::vector<std::string>& findings);
std::string type_check_finding(std::string_view model_text);
std::string runtime_finding(std::string_view errors);

// The end-of-run checks for a reply without tool calls: at most three passes
// a run; the type check when TypeScript was edited (shown as
// "check-{n}-types"), the logs while the development server runs (shown as
// "check-{n}-runtime", after a 1.5 s wait), new log marks, and the findings
// appended for the model. Answers next_step when a message was appended,
// else end_run.
template <Host H>
AfterChecks end_of_run_checks(const H& host, const std::filesystem::path& folder,
                              const std::filesystem::path& runtime_root, CheckState& state, const ShellRunner& run) {
  if (state.passes >= kCheckPasses || host.cancelled()) return AfterChecks::end_run;
  std::vector<std::string> findings;
  const std::uint32_t pass = state.passes + 1;

  if (state.typescript_edited) {
    // A task that failed shows nothing and is tried again next time.
    const std::optional<ShellOutcome> checked = rt::run_blocking(
        [&folder, &runtime_root, held = host.clone(), &run] {
          return std::optional<ShellOutcome>(type_check(folder, runtime_root, held, run));
        },
        [](std::exception_ptr) { return std::optional<ShellOutcome>(); });
    if (checked) {
      state.typescript_edited = false;
      const std::string call_id = fmt::format("check-{}-types", pass);
      host.emit(event::tool(call_id, "type_check", "{}"));
      const Bounded held = bounded(folder, "type_check", checked->text);
      host.emit(event::tool_result(call_id, checked->ok, held.display));
      if (!checked->ok) findings.push_back(type_check_finding(held.model));
    }
  }

  if (runtime::own_file_size(folder, "dev-url")) {
    std::this_thread::sleep_for(kLogSettle);
    const std::string errors = runtime_errors(folder, state.marks);
    if (!errors.empty()) {
      const std::string call_id = fmt::format("check-{}-runtime", pass);
      host.emit(event::tool(call_id, "runtime_check", "{}"));
      host.emit(event::tool_result(call_id, false, clip(errors, kDisplayChars)));
      findings.push_back(runtime_finding(errors));
    }
  }
  state.marks = LogMark::now(folder);

  if (findings.empty() || host.cancelled()) return AfterChecks::end_run;
  state.passes = pass;
  host.append({{"role", "user"}, {"content", check_message(findings)}});
  return AfterChecks::next_step;
}

}  // namespace orvane::agent
