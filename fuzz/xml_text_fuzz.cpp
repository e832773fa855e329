// XML parts of documents and workbooks through the tokenizer and the markup
// walker, under the word-processing and OpenDocument tag sets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "doctext/xml_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto* tags : {&orvane::doctext::DOCX_TAGS, &orvane::doctext::ODF_TAGS}) {
    std::string out;
    (void)orvane::doctext::xml_text(bytes, *tags, out);
  }
  return 0;
}
