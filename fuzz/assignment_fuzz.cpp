// The class server's assignment reply, as the system prompt takes it in.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/prompt.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto reply = orvane::parse_json(text)) (void)orvane::agent::assignment_text(*reply);
  return 0;
}
