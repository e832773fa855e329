// minisign texts from outside: the signature file (from the manifest) and the
// public-key file, checked over a package. The input is split at its first
// two NUL bytes into signature, key and data; a missing part is empty.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto take = [&input] {
    auto end = input.find('\0');
    std::string_view part = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return part;
  };
  std::string_view signature = take();
  std::string_view key = take();
  (void)orvane::update::verify_minisign(input, signature, key);
  return 0;
}
