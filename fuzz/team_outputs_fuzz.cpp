// The class server's reply about the team's saved work, as the agent's
// project_outputs tool turns it into text (a list, or one output with a
// design's HTML).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/tools/outputs.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const orvane::json reply = orvane::parse_json(text).value_or(orvane::json(nullptr));
  (void)orvane::agent::format_outputs_list(reply);
  (void)orvane::agent::format_output(reply);
  if (reply.is_object()) {
    if (reply.contains("outputs")) (void)orvane::agent::format_outputs_list(reply["outputs"]);
    if (reply.contains("output")) (void)orvane::agent::format_output(reply["output"]);
  }
  return 0;
}
