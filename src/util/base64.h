// Base64 (RFC 4648) with the standard and the URL-safe alphabets.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane::base64 {

// Standard alphabet with '=' padding.
std::string encode(std::string_view bytes);
// URL-safe alphabet ('-', '_') without padding.
std::string encode_url(std::string_view bytes);

// Decodes either alphabet, padding optional, ASCII whitespace ignored.
// Error: "invalid base64".
Result<std::string> decode(std::string_view text);

}  // namespace orvane::base64
