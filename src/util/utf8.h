// UTF-8 text helpers: counting and cutting by characters (Unicode scalar
// values), validity, and lossy decoding of arbitrary bytes the way WHATWG
// decoders do (one U+FFFD per maximal invalid subpart).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing
// above U+10FFFF, no truncated sequence).
bool is_valid(std::string_view bytes);

// `bytes` with every invalid sequence replaced by U+FFFD ("\xEF\xBF\xBD"),
// following the WHATWG "maximal subpart" rule. Valid input comes back unchanged.
std::string decode_lossy(std::string_view bytes);

// Number of characters in `text`. Each invalid sequence counts as one
// character, so the count equals that of decode_lossy(text).
std::size_t count_chars(std::string_view text);

// The first `count` characters of `text` (all of it when shorter). Never splits
// a multi-byte sequence. The view points into `text`.
std::string_view first_chars(std::string_view text, std::size_t count);

// The last `count` characters of `text` (all of it when shorter). Never splits
// a multi-byte sequence. The view points into `text`.
std::string_view last_chars(std::string_view text, std::size_t count);

// The longest prefix of `text` of at most `max_bytes` bytes that does not end
// inside a multi-byte sequence.
std::string_view prefix_within_bytes(std::string_view text, std::size_t max_bytes);

// Length of the trailing bytes of `bytes` that begin a valid sequence but are
// cut short (0 to 3). A streaming decoder keeps these for the next chunk.
std::size_t incomplete_tail_length(std::string_view bytes);

// Appends the UTF-8 encoding of `code_point` to `out` (U+FFFD for surrogates
// and values above U+10FFFF).
void append_code_point(std::string& out, char32_t code_point);

// UTF-16 code units (little- or big-endian; an odd last byte ignored) as
// UTF-8; unpaired surrogates become U+FFFD.
std::string from_utf16(std::string_view bytes, bool big_endian);

}  // namespace orvane::utf8
