// A whole tool call as the model writes it, through the dispatcher the step
// loop uses (agent::dispatch): the repeat guard, the argument JSON check, the
// Plan refusal, the route by name and the tool itself on a scratch activity.
// The first byte picks the tool (low four bits), Plan mode (0x10), a reply
// cut at its output limit (0x20) and the repeat count (top two bits); the
// rest is the arguments' text. Tools that reach outside the activity
// (run_command, fetch_url, the preview tools, project_outputs) are left out:
// they start programs or talk to servers, which a fuzzer must not. The
// TypeScript check after an edit starts the type checker, so it is off here.
// The activity is made afresh every 512 calls so written files do not pile up.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "agent/call_env.h"
#include "agent/recording_host.h"
#include "agent/tools/dispatch.h"
#include "scratch.h"

namespace {

constexpr std::array<const char*, 10> kNames = {
    "read_file",   "list_files",  "write_file",       "edit_file",    "search_files",
    "apply_patch", "ask_student", "copy_linked_file", "linked_files", "Read_file"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const bool no_type_check = ::setenv("ORVANE_NO_EDIT_TYPE_ERRORS", "1", 1) == 0;
  (void)no_type_check;
  static std::size_t calls = 0;
  const auto& root = fuzzing::scratch().root();
  if (calls++ % 512 == 0) {
    std::error_code ignored;
    std::filesystem::remove_all(root / "activity", ignored);
    std::filesystem::remove_all(root / "undo", ignored);
    fuzzing::put(root / "activity" / "index.html", "<h1>Hello</h1>\n<script src=\"src/app.js\"></script>\n");
    fuzzing::put(root / "activity" / "src" / "app.js", "console.log('hi');\nconst total = 1 + 2;\n");
  }
  const std::uint8_t flags = data[0];
  orvane::agent::CallEnv env;
  env.folder = root / "activity";
  env.undo_dir = root / "undo";
  env.plan = (flags & 0x10) != 0;
  env.truncated = (flags & 0x20) != 0;
  const std::uint64_t repeats = 1 + (flags >> 6);
  const orvane::agent::ToolCall call{
      "call_1", kNames[(flags & 0x0f) % kNames.size()],
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1)};
  orvane::agent::RecordingHost host;
  (void)orvane::agent::dispatch(host, call, env, repeats);
  return 0;
}
