// ZIP document containers (word-processing, presentation, OpenDocument,
// HWPX) through doctext::extract: entry names, part numbers, declared sizes,
// checksums and the markup inside. The first byte picks the format.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "doctext/extract.h"
#include "scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kNames[] = {"in.docx", "in.pptx", "in.odt", "in.hwpx"};
  if (size == 0) return 0;
  const std::filesystem::path file = fuzzing::scratch().root() / kNames[data[0] % 4];
  fuzzing::put(file, std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  (void)orvane::doctext::extract(file);
  return 0;
}
