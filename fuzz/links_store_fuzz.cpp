// The linked-file store `.orvane/links.json` as it is read back, and the
// text a read list is written as.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "links/store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto links = orvane::links::parse_store(text)) {
    (void)orvane::links::format_store(*links);
    for (const auto& link : *links) (void)orvane::links::find(*links, link.name);
  }
  return 0;
}
