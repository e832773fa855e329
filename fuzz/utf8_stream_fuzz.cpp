// A terminal's output bytes, cut into reads at the places the input's first
// byte chooses, through the stream that turns them into text: every piece
// must be valid UTF-8, and valid input comes out whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pty/utf8_stream.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 8;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  orvane::pty::Utf8Stream stream;
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    std::string piece = stream.push(bytes.substr(at, step));
    if (!orvane::utf8::is_valid(piece)) std::abort();
    text += piece;
  }
  if (orvane::utf8::is_valid(bytes) && text != bytes) std::abort();
  return 0;
}
