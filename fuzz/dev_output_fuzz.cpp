// A development server's output lines (anything the student's project
// prints) through the ANSI stripping and the loopback-URL scan, as the
// supervisor's reader threads run them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "devserver/output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orvane::devserver::loopback_urls(orvane::devserver::without_ansi(text));
  (void)orvane::devserver::loopback_urls(text);
  return 0;
}
