// The runtimes archive's manifest (runtimes.json beside the program, or in a
// downloaded archive) through the reader the runtime module uses, and back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto manifest = orvane::runtime::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (manifest) (void)orvane::runtime::to_json(*manifest).dump();
  return 0;
}
