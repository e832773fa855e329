// Bytes of a linked text file through links::decode (UTF-8, UTF-16 with a
// byte-order mark, CP949) and the numbered window the model reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "links/decode.h"
#include "links/read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const orvane::links::Decoded decoded = orvane::links::decode(bytes);
  const std::uint64_t offset = size > 0 ? data[0] : 1;
  (void)orvane::links::numbered(decoded.text, offset, size % 7, size % 2 == 0);
  (void)orvane::links::numbered(decoded.text, UINT64_MAX - offset, UINT64_MAX, false);
  return 0;
}
