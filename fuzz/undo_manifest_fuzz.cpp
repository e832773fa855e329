// An undo snapshot's manifest.json (cut short, hand-edited) through the
// reader agent_undo and the changing tools use, and back to its text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "activity/snapshot.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto snapshot = fuzzing::scratch().root() / "snapshot";
  fuzzing::put(snapshot / "manifest.json", std::string_view(reinterpret_cast<const char*>(data), size));
  const auto read = orvane::activity::manifest(snapshot);
  (void)orvane::activity::manifest_text(read);
  return 0;
}
