// apply_patch's parser and planner: the model's patch text parsed, then
// planned against a scratch activity holding two small files. Planning
// reads the files and computes every change but writes nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/tools/patch_parse.h"
#include "agent/tools/patch_plan.h"
#include "scratch.h"

namespace {

const std::filesystem::path& activity() {
  static const std::filesystem::path folder = [] {
    const auto root = fuzzing::scratch().root() / "activity";
    fuzzing::put(root / "app.js", "const a = 1;\nfunction f() {\n  return a;\n}\nexport default f;\n");
    fuzzing::put(root / "src" / "style.css", "body {\n  margin: 0;\n}\n");
    return root;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto ops = orvane::agent::parse_patch(std::string_view(reinterpret_cast<const char*>(data), size));
  if (ops) (void)orvane::agent::plan_patch(activity(), *ops);
  return 0;
}
