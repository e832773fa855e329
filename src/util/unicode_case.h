// Unicode case mapping of UTF-8 text, done once here with ICU in the root
// locale (no language's special rules): "ÄBC" → "äbc", "İ" → "i̇".
#pragma once

#include <string>
#include <string_view>

namespace orvane::text {

// The lower-case form. An invalid sequence reads as U+FFFD, as ICU reads it;
// a caller that must decode its own way first does so.
std::string unicode_lower(std::string_view text);

// The upper-case form, read as unicode_lower reads.
std::string unicode_upper(std::string_view text);

}  // namespace orvane::text
