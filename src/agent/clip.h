// Shortening long texts for the model and the page: keep the head and the
// tail, and say in the middle how much was left out. Counted in characters
// (Unicode scalar values), never bytes, so a UTF-8 sequence is never split.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::agent {

// `text` itself when it has at most `limit` characters; otherwise the first
// and the last limit/2 characters joined by
// "\n… ({omitted} characters omitted) …\n". The answer is longer than `limit`
// by that joining text.
std::string clip(std::string_view text, std::size_t limit);

}  // namespace orvane::agent
