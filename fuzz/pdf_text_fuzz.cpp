// PDF files through doctext::extract: loading, the empty-password unlock,
// page text and the scanned-pages rule.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "doctext/extract.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = fuzzing::scratch().root() / "in.pdf";
  fuzzing::put(file, std::string_view(reinterpret_cast<const char*>(data), size));
  (void)orvane::doctext::extract(file);
  return 0;
}
