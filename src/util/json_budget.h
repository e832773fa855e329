// The parse of a stored file whose length alone does not bound what reading
// it costs: a few MiB of tiny values build many times that in memory.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace orvane {

// parse_json and parse_json_unique_keys (util/json.h) under a budget: the
// value may hold at most `budget` bytes, as the one reader estimates while it
// builds it (util/json_reader.h), else the text is refused with "invalid
// JSON: its values would take more than {budget} bytes".
Result<json> parse_json_within(std::string_view text, std::size_t budget);
Result<json> parse_json_unique_keys_within(std::string_view text, std::size_t budget);

}  // namespace orvane
