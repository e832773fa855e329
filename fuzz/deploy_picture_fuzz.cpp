// Thumbnail data URLs from the page through deploy::picture: an accepted
// picture is one of the three types, and its bytes encode back to the very
// payload that was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "deploy/picture.h"
#include "util/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto picture = orvane::deploy::picture(text);
  if (!picture) return 0;
  const std::string expected = "data:" + picture->content_type + ";base64," + orvane::base64::encode(picture->bytes);
  if (expected != text) std::abort();
  return 0;
}
