// Tool-call arguments as the model writes them: the lenient readers of the
// workspace tools and the TypeScript paths an edit names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/tools/execute.h"
#include "agent/tools/hooks.h"
#include "agent/checks.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const orvane::json arguments = orvane::parse_json(text).value_or(orvane::json::object());
  (void)orvane::agent::command_limit(arguments);
  (void)orvane::agent::integer_argument(arguments, "offset");
  for (const char* name : {"write_file", "edit_file", "apply_patch"}) {
    (void)orvane::agent::typescript_paths(orvane::agent::ToolCall{"c", name, text});
  }
  return 0;
}
