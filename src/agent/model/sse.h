// Server-sent-event lines of a streamed chat completion: one line is one
// event, "data: {json}" or the end mark "data: [DONE]"; everything else is
// ignored. Data fields spread over several lines are not joined.
#pragma once

#include <string_view>
#include <variant>

#include "util/json.h"

namespace orvane::agent {

struct SseEndMark {};
struct SseNothing {};
using SseEvent = std::variant<SseNothing, SseEndMark, json>;

// The event of one line (already decoded as UTF-8): nothing for a line that
// does not begin with "data:" (after trimming white space) or whose data is
// not valid JSON; the end mark for exactly "[DONE]"; else the JSON value.
SseEvent sse_event(std::string_view line);

}  // namespace orvane::agent
