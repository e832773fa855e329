// The addresses a student command hands connect(), bind() and its sends, as
// its watch reads them from the command's memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/unix_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto address = orvane::unix_address::parse(bytes);
  if (address.name.size() > bytes.size()) __builtin_trap();
  return 0;
}
