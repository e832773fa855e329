// A web page fetched by the agent's fetch_url: its first line stands for the
// Content-Type value (empty: none), the rest for the body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = text.find('\n');
  std::optional<std::string> content_type;
  if (line_end != std::string_view::npos && line_end > 0) content_type = std::string(text.substr(0, line_end));
  const std::string_view body = line_end == std::string_view::npos ? text : text.substr(line_end + 1);
  (void)orvane::agent::page_text(content_type, body.substr(0, orvane::agent::kFetchBodyBytes));
  return 0;
}
