// The project_outputs tool: the team's saved work read for the model, as a
// list or one activity's text (and a design's HTML), from the class server's
// outputs endpoint (agent/outputs.h).
#pragma once

#include <string>

#include "agent/call_env.h"
#include "agent/tools/result.h"
#include "util/json.h"

namespace orvane::agent {

// Asks the endpoint of the class server in `env` with the run's activity id
// (`activity`, the conversation key) and, when the "activity_id" argument is
// a non-blank string, that activity (as given), with the cookie and a 20 s
// limit. Answers the list or the output text (ok), or the refusal texts of a
// 403, a 404 for one activity, any other status, a failed request or an
// address that cannot be formed.
ToolResult read_project_outputs(const std::string& activity, const json& arguments, const CallEnv& env);

// The value of "outputs" as the list text for the model.
std::string format_outputs_list(const json& outputs);

// The value of "output" as its text for the model, with a design's HTML.
std::string format_output(const json& output);

}  // namespace orvane::agent
