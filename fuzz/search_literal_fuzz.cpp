// The literal part search_files reads from the model's pattern: the input's
// first line is the pattern, the rest a text whose lines are matched one by
// one. A line the compiled pattern matches must hold the literal; a line
// without it, or without one of the other runs read with it, would be passed
// over by the search, so the harness aborts. The literal's scan must also
// find what a scan of every start finds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/tools/search_literal.h"
#include "util/regex.h"
#include "util/utf8.h"

namespace {

// The first start at or after `from` where `literal` lies in `bytes`, one
// start at a time: what the scan by rare bytes must answer.
std::size_t find_slowly(std::string_view bytes, const orvane::agent::RequiredLiteral& literal, std::size_t from) {
  const std::string_view text = literal.text;
  if (text.empty() || from > bytes.size()) return std::string_view::npos;
  const auto fold = [&](char c) { return literal.caseless && c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t start = from; start + text.size() <= bytes.size(); ++start) {
    std::size_t i = 0;
    while (i < text.size() && fold(bytes[start + i]) == text[i]) ++i;
    if (i == text.size()) return start;
  }
  return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view pattern = input.substr(0, split);
  const std::string text = orvane::utf8::decode_lossy(
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1));

  const auto literal = orvane::agent::required_literal(pattern);
  if (!literal) return 0;
  // The scan finds what a scan of every start finds, from any start; the
  // text is repeated so that it runs past the scan's blocks of sixteen.
  const std::string longer = text + text + text;
  for (std::size_t from = 0; from <= longer.size(); from += 1 + from / 3) {
    if (orvane::agent::find_literal(longer, *literal, from) != find_slowly(longer, *literal, from)) std::abort();
  }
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
