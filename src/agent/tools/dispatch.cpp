/*
 * Takes one tool call from the model to its result. dispatch refuses repeated calls, unreadable
 * arguments and, in Plan mode, changing tools, in that order, before route picks the code that
 * does the work. Linked files and workspace tools run on the blocking pool, where a crash becomes
 * a failed result the model can read. After a success, type errors in the TypeScript files touched
 * are added to the text.
 */
#include "agent/tools/dispatch.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "activity/paths.h"
#include "agent/tools/catalogue.h"
#include "agent/tools/execute.h"
#include "agent/tools/fetch.h"
#include "agent/tools/outputs.h"
#include "agent/tools/preview.h"
#include "agent/checks.h"
#include "links/read.h"
#include "tsdiag/errors.h"
#include "util/json.h"
#include "util/run_blocking.h"

namespace orvane::agent {
namespace {

// repeat_count includes the current call, so two equal calls in a row run and the third is
// answered with repeat_text. A fourth is refused too, and run_tool_calls then ends the run.
constexpr std::uint64_t kRepeatLimit = 3;

constexpr std::string_view kCutArguments =
    "Your reply hit the output length limit while writing this call, so its arguments were cut off and nothing was "
    "done. Do the work in smaller pieces: write a large file as a first part with write_file and add the rest with "
    "edit_file, or split it into several files.";

std::string repeat_text(std::uint64_t repeats) {
  return "This exact call has now been made " + std::to_string(repeats) +
         " times in a row. Do not repeat it: change your approach, read the error again, or ask the student with "
         "ask_student.";
}

// A tool's work that crashed on the blocking pool answers as text.
ToolResult crashed(std::exception_ptr failure) { return ToolResult::failure(tool_crash_text(failure)); }

// Lists or reads a linked file on the blocking pool; a picture follows the
// result as an image message.
ToolResult linked_files(const ToolCall& call, const CallEnv& env) {
  json arguments = parse_json(call.arguments).value_or(json::object());
  return rt::run_blocking(
      [folder = env.folder, arguments = std::move(arguments), images = env.images] {
        auto reading = links::read_for_model(folder, arguments, images);
        if (!reading) return ToolResult::failure(std::move(reading).error());
        ToolResult result = ToolResult::success(reading->text);
        if (reading->picture) result.image = image_message("[Orvane] " + reading->text, std::move(*reading->picture));
        return result;
      },
      crashed);
}

// Handles by name the tools that have their own code; any other name, even an unknown one, goes to
// execute, which has to answer for it.
ToolResult route(const RunLink& run, const ToolCall& call, const json& arguments, const CallEnv& env) {
  if (call.name == "fetch_url") return fetch_url(arguments, env);
  if (call.name == "project_outputs") return read_project_outputs(run.conversation, arguments, env);
  if (call.name == "preview_page") return preview_page(run, arguments, env);
  if (call.name == "preview_screenshot") return preview_screenshot(run, arguments, env);
  if (call.name == "linked_files") return linked_files(call, env);
  WorkspaceCall work{call.id, call.name, call.arguments, env.folder, env.runtime_root, env.undo_dir, arguments};
  return rt::run_blocking([work = std::move(work), run] { return execute(work, run); }, crashed);
}

// The type errors of the TypeScript files a successful edit changed, after
// the tool's own text.
void add_typescript_report(const ToolCall& call, const CallEnv& env, ToolResult& result) {
  // The variable only has to exist: even an empty value turns the report off.
  if (std::getenv("ORVANE_NO_EDIT_TYPE_ERRORS") != nullptr) return;
  std::vector<std::filesystem::path> files;
  for (const std::string& path : typescript_paths(call)) {
    // A path that does not resolve within this call is left out of the check without failing the
    // edit.
    if (auto resolved = activity::resolve(env.folder, path)) files.push_back(std::move(*resolved));
  }
  if (files.empty()) return;
  // A check that crashed answers nothing: the tool's own text stands.
  const std::optional<std::string> report = rt::run_blocking(
      [folder = env.folder, runtime_root = env.runtime_root, files] {
        return tsdiag::errors_in(folder, runtime_root, files);
      },
      [](std::exception_ptr) { return std::optional<std::string>(); });
  if (!report) return;
  // Only the text grows; result.ok stays true because the edit itself was made.
  result.text += "\n\nTypeScript reports errors in what you just changed. Fix the mistakes now; an import of a file "
                 "you are about to write clears once you write it:\n" +
                 *report;
}

}  // namespace

// Rethrowing is the way to get at the type behind an exception_ptr. The last catch covers thrown
// values that are not std::exception, so nothing escapes to the caller.
std::string tool_crash_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return std::string("tool crashed: ") + error.what();
  } catch (...) {
    return "tool crashed: unknown failure";
  }
}

ToolResult dispatch(const RunLink& run, const ToolCall& call, const CallEnv& env, std::uint64_t repeats) {
  // Comes before parsing, so a call with the same broken arguments is stopped as a repeat as well.
  if (repeats >= kRepeatLimit) return ToolResult::failure(repeat_text(repeats));
  auto arguments = parse_json_kinded(call.arguments);
  if (!arguments) {
    // The flag matters only once parsing has failed: in a truncated reply, a call whose arguments
    // are still valid JSON goes on as usual.
    if (env.truncated) return ToolResult::failure(std::string(kCutArguments));
    return ToolResult::failure("The arguments of this call are not valid JSON (" +
                               std::string(json_fault_detail(arguments.error())) +
                               "), so nothing was done. Call the tool again with valid JSON arguments.");
  }
  // Must stay ahead of route, since the tool's work starts there and a later refusal could not
  // undo it.
  if (env.plan && std::find(kChangingTools.begin(), kChangingTools.end(), call.name) != kChangingTools.end()) {
    return ToolResult::failure(std::string(kPlanRefusal));
  }
  ToolResult result = route(run, call, *arguments, env);
  if (result.ok) add_typescript_report(call, env, result);
  return result;
}

}  // namespace orvane::agent
