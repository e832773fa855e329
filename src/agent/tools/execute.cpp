/*
 * Turns one workspace tool call into a ToolResult. The arguments are settled first, then the tool
 * table is asked for the name, and only names it lacks reach the branches for commands, linked
 * files and questions. Errors from a tool body or a copy become failure results. The run link
 * supplies the cancel poll, the process hook and the event sender.
 */
#include "agent/tools/execute.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "agent/events.h"
#include "agent/tools/run_shell.h"
#include "agent/tools/patch.h"
#include "agent/tools/table.h"
#include "agent/tools/undo.h"
#include "links/copy.h"
#include "util/text.h"

namespace orvane::agent {
namespace {

constexpr std::uint64_t kDefaultCommandSeconds = 120;
constexpr std::uint64_t kLongestCommandSeconds = 600;

// The answer is not part of this tool's result, so the text tells the model to stop and wait for
// the next message.
constexpr std::string_view kQuestionShown =
    "The question is shown to the student. Their answer comes as their next message \u2014 end your turn now, "
    "without more tool calls.";

ToolResult ask_student(const json& arguments, const RunLink& run) {
  std::string question = text_argument(arguments, "question");
  // Checked before the event is sent, so a blank question never reaches the student.
  if (text::is_blank(question)) return ToolResult::failure("question is required");
  std::vector<json> options;
  if (arguments.is_object()) {
    if (auto given = arguments.find("options"); given != arguments.end() && given->is_array()) {
      options.assign(given->begin(), given->end());
    }
  }
  const bool multiple = bool_field(arguments, "multiple").value_or(false);
  // The sender may be unset; the call then still answers with success.
  if (run.emit) run.emit(event::question(std::move(question), std::move(options), multiple));
  return ToolResult::success(std::string(kQuestionShown));
}

ToolResult copy_linked_file(const WorkspaceCall& call, const json& arguments) {
  std::optional<std::string> sheet;
  if (arguments.is_object()) {
    if (auto given = arguments.find("sheet"); given != arguments.end() && given->is_string()) sheet = given->get<std::string>();
  }
  auto answer = links::copy_in(call.folder, text_argument(arguments, "name"), text_argument(arguments, "to"), sheet,
                               call.snapshot);
  if (!answer) return ToolResult::failure(std::move(answer).error());
  return ToolResult::success(std::move(*answer));
}

}  // namespace

// 0 becomes 1 and 900 becomes 600, but -5 or "abc" counts as absent and gives 120, because
// integer_argument rejects it before the clamp.
std::uint64_t command_limit(const json& arguments) {
  const auto given = integer_argument(arguments, "timeout_seconds");
  if (!given) return kDefaultCommandSeconds;
  return std::clamp<std::uint64_t>(*given, 1, kLongestCommandSeconds);
}

ToolResult execute(const WorkspaceCall& call, const RunLink& run) {
  // Arguments that parse to something other than an object are passed on as they are, so the
  // readers check for that themselves.
  json arguments = call.parsed ? *call.parsed : parse_json(call.arguments).value_or(json::object());

  if (ToolBody body = find_tool(call.name)) {
    auto text = body(ToolInput{call.folder, call.snapshot, arguments, run.cancelled});
    if (!text) return ToolResult::failure(std::move(text).error());
    return ToolResult::success(std::move(*text));
  }
  if (call.name == "run_command") {
    const std::string command_line = text_argument(arguments, "command");
    return run_shell(command_line, command_limit(arguments), call.folder, call.runtime_root, run.cancelled,
                     run.running);
  }
  if (call.name == "copy_linked_file") return copy_linked_file(call, arguments);
  if (call.name == "ask_student") return ask_student(arguments, run);
  return ToolResult::failure("Unknown tool: " + call.name);
}

}  // namespace orvane::agent
