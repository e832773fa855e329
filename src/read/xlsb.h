// Parts of the binary Office Open XML reader (xlsb) that tests reach
// directly: the record framing of its parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "util/result.h"

namespace orvane::links {

struct XlsbRecord {
  std::uint32_t type;
  std::string_view data;
};

// The record at `pos` in `part`, moving `pos` past it; nothing at the end.
// The type takes one or two bytes and the size one to four, 7 bits each, the
// high bit saying that another byte follows. Error: "a record runs past the
// end of its part".
Result<std::optional<XlsbRecord>> next_xlsb_record(std::string_view part, std::size_t& pos);

}  // namespace orvane::links
