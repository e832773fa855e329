// One tool call of the model, carried out: the repeat guard, the argument
// check and the Plan refusal (in that order, each answering without touching
// anything), then the route by the exact tool name, and a TypeScript error
// report after a successful edit. A tool never fails the run: every refusal,
// failure and crash is result text with ok false.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "agent/call_env.h"
#include "agent/host.h"
#include "agent/model/turn.h"
#include "agent/tools/result.h"
#include "agent/tools/run_link.h"

namespace orvane::agent {

// `repeats` counts the identical calls in a row, this one included; from 3
// on the call is not run. The file tools, run_command, copy_linked_file,
// ask_student and unknown names run as a blocking-pool task (whose crash
// answers "tool crashed: {}"); fetch_url, project_outputs and the preview
// tools run on the calling task. Blocks until the tool has answered: run it
// as a task of its own.
ToolResult dispatch(const RunLink& run, const ToolCall& call, const CallEnv& env, std::uint64_t repeats);

// "tool crashed: {}" with the failure's description.
std::string tool_crash_text(std::exception_ptr failure);

template <Host H>
ToolResult dispatch(const H& host, const ToolCall& call, const CallEnv& env, std::uint64_t repeats) {
  return dispatch(run_link(host), call, env, repeats);
}

}  // namespace orvane::agent
