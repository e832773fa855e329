// A tool call as the model writes it through the dispatcher the agent uses:
// the input's first byte picks the tool, the rest is the arguments' JSON
// text, checked and handed to the tool on a scratch activity. The activity
// is emptied every 512 calls so that written files do not pile up.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "agent/tools/table.h"
#include "scratch.h"

namespace {

constexpr std::array<const char*, 8> kNames = {"read_file",  "list_files",  "write_file", "edit_file",
                                               "search_files", "apply_patch", "preview_screenshot", "unknown_tool"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static std::size_t calls = 0;
  const auto& root = fuzzing::scratch().root();
  if (calls++ % 512 == 0) {
    std::error_code ignored;
    std::filesystem::remove_all(root / "activity", ignored);
    fuzzing::put(root / "activity" / "index.html", "<h1>Hello</h1>\n<script src=\"app.js\"></script>\n");
    fuzzing::put(root / "activity" / "app.js", "console.log('hi');\n");
  }
  orvane::agent::ToolCallRequest request;
  request.name = kNames[data[0] % kNames.size()];
  request.arguments.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  request.activity = root / "activity";
  request.snapshot = root / "snapshot";
  request.plan = (data[0] & 0x80) != 0;
  request.images = false;  // no window here to take a screenshot of
  (void)orvane::agent::run_tool(request);
  return 0;
}
