// Addresses from outside (links, redirects, the model's fetches) through the
// URL parser and its query and origin helpers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = orvane::url::parse(text)) {
    (void)url->serialize();
    (void)url->origin();
    if (url->query) (void)orvane::url::parse_query(*url->query);
  }
  (void)orvane::url::parse_query(text);
  return 0;
}
