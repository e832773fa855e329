// The development server's and the preview page's logs, scanned for error
// lines after the agent's last change.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)orvane::agent::error_entries(bytes, 0, "dev server");
  (void)orvane::agent::error_entries(bytes, size / 2, "page");
  return 0;
}
