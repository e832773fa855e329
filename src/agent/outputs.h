// The team's saved work in the other activities of the project (brainstorms,
// documents, screen designs), as the class server keeps it: GET
// /api/desktop/build/outputs?activityId=…[&outputActivityId=…]. The page's
// import panel asks it through the command project_outputs; the agent's tool
// of the same name reads the same endpoint (agent/tools/outputs.h).
#pragma once

#include <optional>
#include <string>

#include "shell/app.h"
#include "util/json.h"
#include "util/result.h"
#include "util/url.h"

namespace orvane::agent {

inline constexpr std::string_view kOutputsPath = "/api/desktop/build/outputs";

// `server` with its path replaced by the outputs path and the query
// "activityId" (then "outputActivityId" when given), form-encoded.
url::Url outputs_address(url::Url server, const std::string& activity_id,
                         const std::optional<std::string>& output_activity_id);

// The command's body: asks the class server in use (home::current_server)
// with the class site's cookies and a 20 s limit, and answers the reply's
// JSON unchanged (its keys in the order received) for a 2xx status (null when the body is not JSON). Errors:
// the URL parser's text, "플랫폼에 연결하지 못했어요: {}" (no answer, time
// limit, or a body that broke off), "이 프로젝트의 팀에 속해 있지 않아서
// 가져올 팀 결과가 없어요" (403), the reply's "error" text, else
// "플랫폼이 {status}로 답했어요". Blocks; never call it on the main thread.
Result<ordered_json> project_outputs(const shell::App& app, const std::string& activity_id,
                             const std::optional<std::string>& output_activity_id);

}  // namespace orvane::agent
