// A streamed chat-completions body through the reader that turns it into one
// reply. The input is fed in pieces cut at its 0xff bytes, the way network
// reads split a body anywhere.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/model/turn_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::size_t pieces = 0;
  orvane::agent::TurnReader reader([&pieces](const orvane::agent::Delta&) { ++pieces; });
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t cut = body.find('\xff', start);
    if (cut == std::string_view::npos) cut = body.size();
    reader.feed(body.substr(start, cut - start));
    start = cut + 1;
  }
  reader.flush_rest();
  (void)reader.finish(false, std::nullopt);
  return 0;
}
