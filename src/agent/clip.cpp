/*
 * Shortens a text by counting its characters and keeping half the limit from each end.
 */
#include "agent/clip.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace orvane::agent {

std::string clip(std::string_view text, std::size_t limit) {
  const std::size_t count = utf8::count_chars(text);
  if (count <= limit) return std::string(text);
  // An odd limit rounds down: limit 5 on 9 characters keeps 2 + 2 and reports 5 omitted.
  const std::size_t half = limit / 2;
  const std::string_view head = utf8::first_chars(text, half);
  const std::string_view tail = utf8::last_chars(text, half);
  return fmt::format("{}\n… ({} characters omitted) …\n{}", head, count - 2 * half, tail);
}

}  // namespace orvane::agent
