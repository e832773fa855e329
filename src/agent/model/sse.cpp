#include "agent/model/sse.h"

#include <utility>

namespace orvane::agent {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

std::string_view trim_blank(std::string_view line) {
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return line;
}

SseEvent sse_event(std::string_view line) {
  line = trim_blank(line);
  constexpr std::string_view kData = "data:";
  if (!line.starts_with(kData)) return SseNothing{};
  const std::string_view data = trim_blank(line.substr(kData.size()));
  if (data == "[DONE]") return SseEndMark{};
  auto value = parse_json(data);
  if (!value) return SseNothing{};
  return std::move(*value);
}

}  // namespace orvane::agent
