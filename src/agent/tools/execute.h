// The workspace-tools task: one tool call that works on the activity folder,
// starts a command or asks the student, with its arguments read leniently
// (a missing or mistyped key takes the tool's default). Runs on the blocking
// pool; blocks while a command runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "agent/host.h"
#include "agent/tools/result.h"
#include "agent/tools/run_link.h"
#include "util/json.h"

namespace orvane::agent {

// Copies of what the call works on.
struct WorkspaceCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text; text that does not parse counts as {}
  std::filesystem::path folder;        // the activity folder
  std::filesystem::path runtime_root;  // the unpacked runtimes
  std::filesystem::path snapshot;      // the request's undo snapshot folder
  // `arguments` as parse_json answered it, when the caller parsed it already:
  // a patch's arguments can be large.
  std::optional<json> parsed;
};

// The time limit of run_command: "timeout_seconds" clamped to 1..600, 120
// when absent.
std::uint64_t command_limit(const json& arguments);

// Runs the call by its exact name: the six file tools, run_command,
// copy_linked_file and ask_student; any other name answers
// "Unknown tool: {}". ask_student sends the question event and answers at
// once ("question is required" for a blank question, with no event). Never
// an image.
ToolResult execute(const WorkspaceCall& call, const RunLink& run);

template <Host H>
ToolResult execute(const H& host, const WorkspaceCall& call) {
  return execute(call, run_link(host));
}

}  // namespace orvane::agent
