// The bodies of the step loop's model requests. Generic JSON objects keep
// their keys in ascending order, so a body is written starting with
// "max_tokens".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/model/tuning.h"
#include "util/json.h"

namespace orvane::agent {

// The note appended before the last request of a run that used all its steps.
inline constexpr std::string_view kStepLimitNote =
    "[Orvane] This request has used all the steps it may take, so tools are off now. Reply to the student with "
    "text only — what is done, what is left to do, and that sending \"계속\" carries on. Do not call tools.";

// The notice to the student when a run stopped at its step limit.
std::string step_limit_notice(std::uint32_t steps);

// One step's request: "model" "default", the shaped messages, the tools for
// the current images switch and mode, "stream" true, "max_tokens", and
// "reasoning" {"effort"} while the tuning's reasoning switch is on.
json step_body(const Tuning& tuning, std::string system, std::vector<json> conversation, bool plan);

// The last request after the step limit: as a step's, with "tool_choice"
// "none" and never "reasoning".
json step_limit_body(const Tuning& tuning, std::string system, std::vector<json> conversation, bool plan);

}  // namespace orvane::agent
