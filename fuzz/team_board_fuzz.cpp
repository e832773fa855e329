// The model's reply to the team board call, as it is turned into a board.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/team_board.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)orvane::agent::parse_board(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
