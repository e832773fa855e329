// The literal part search_files reads from the model's pattern: the input's
// first line is the pattern, the rest a text whose lines are matched one by
// one. A line the compiled pattern matches must hold the literal; a line
// without it, or without one of the other runs read with it, would be passed
// over by the search, so the harness aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/tools/search_literal.h"
#include "util/regex.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view pattern = input.substr(0, split);
  const std::string text = orvane::utf8::decode_lossy(
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1));

  const auto literal = orvane::agent::required_literal(pattern);
  if (!literal) return 0;
  auto compiled = orvane::regex::Pattern::compile(pattern);
  if (!compiled) return 0;
  orvane::regex::Matcher matcher(*compiled);
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = std::string_view(text).substr(start, end - start);
    auto found = matcher.matches(line);
    if (found && *found &&
        (orvane::agent::find_literal(line, *literal, 0) == std::string_view::npos ||
         !orvane::agent::holds_others(line, *literal)))
      std::abort();
    start = end + 1;
  }
  return 0;
}
