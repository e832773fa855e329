// Fetched pages through the HTML-to-text conversion the fetch tool shows the
// model.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/tools/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)orvane::agent::html_to_text(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
