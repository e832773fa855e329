// Requests from any local process to the AI relay, through the relay's
// request reader, fed in pieces as a socket would give them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devserver/relay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t offset = 0;
  // The first byte chooses the piece size, so that heads split anywhere.
  const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
  (void)orvane::devserver::read_request([&](char* buffer, std::size_t room) -> Result<std::size_t> {
    const std::size_t count = std::min({room, piece, size - offset});
    std::memcpy(buffer, data + offset, count);
    offset += count;
    return count;
  });
  return 0;
}
