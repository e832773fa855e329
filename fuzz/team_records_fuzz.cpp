// The class server's team replies: every record reader, and the message of
// a refusal body, and a revert's commit id. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gitsync/gitsync.h"
#include "team/api.h"
#include "team/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 9) {
    case 0: {
      auto state = orvane::team::read_build_state(text);
      if (state) {
        orvane::team::TeamState written;
        written.orders = state->orders;
        written.board = state->board;
        (void)orvane::dump_json(orvane::team::to_json(written));
      }
      break;
    }
    case 1: (void)orvane::team::read_lease_reply(text); break;
    case 2: (void)orvane::team::read_claimed(text); break;
    case 3: (void)orvane::team::read_steps(text); break;
    case 4: (void)orvane::team::read_cancelled(text); break;
    case 5:
      if (auto order = orvane::team::read_order(text)) (void)orvane::dump_json(orvane::team::to_json(*order));
      break;
    case 6: (void)orvane::team::read_any(text); break;
    case 7: (void)orvane::team::refusal_message(text); break;
    default: (void)orvane::gitsync::parse_revert_id(std::string(text)); break;
  }
  return 0;
}
