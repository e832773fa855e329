/*
 * Sorts one line of the stream into an end mark, a JSON value or nothing, so that blank lines,
 * other fields and unparsable data raise no error.
 */
#include "agent/model/sse.h"

#include <utility>

#include "util/text.h"

namespace orvane::agent {
SseEvent sse_event(std::string_view line) {
  line = text::trim_ascii(line);
  constexpr std::string_view kData = "data:";
  if (!line.starts_with(kData)) return SseNothing{};
  const std::string_view data = text::trim_ascii(line.substr(kData.size()));
  if (data == "[DONE]") return SseEndMark{};
  auto value = parse_json(data);
  if (!value) return SseNothing{};
  return std::move(*value);
}

}  // namespace orvane::agent
