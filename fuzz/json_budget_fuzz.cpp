// The bounded parse of stored files (chat.json, links.json, a language
// server's bodies): the input's first byte chooses the budget (in KiB, 0 to
// 255), the rest is the text. Whatever is read under a budget is what the
// unbounded parse reads; the refusals are error texts, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json.h"
#include "util/json_budget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t budget = std::size_t{data[0]} << 10;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (const bool unique : {false, true}) {
    const auto bounded =
        unique ? orvane::parse_json_unique_keys_within(text, budget) : orvane::parse_json_within(text, budget);
    const auto whole = unique ? orvane::parse_json_unique_keys(text) : orvane::parse_json(text);
    if (bounded && (!whole || *whole != *bounded)) std::abort();
  }
  return 0;
}
