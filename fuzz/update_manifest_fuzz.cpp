// The update manifest the class server publishes, through the reader the
// updater uses, and the version comparison it leads to.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = orvane::update::parse_manifest(text, "linux-x86_64");
  if (record) (void)orvane::update::is_newer(record->version, "0.2.15");
  (void)orvane::update::parse_version(text);
  return 0;
}
