/*
 * Walks byte strings one character at a time and encodes code points back into bytes. next_unit is
 * the one place that judges a sequence; validity, lossy decoding, counting and cutting step by the
 * length it returns, so they agree on where characters begin. That length is at least one, which
 * makes their loops end. skip_ascii only speeds up the two scans that look for bad bytes. UTF-16
 * input takes the other way, through append_code_point. No state is kept between calls.
 */
#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace orvane::utf8 {
namespace {

enum class Kind { valid, invalid, truncated };

struct Unit {
  std::size_t length;  // bytes taken by one character or one invalid subpart
  Kind kind;
};

// One step of the WHATWG UTF-8 decoder starting at `pos`: a whole character,
// or the maximal subpart of an invalid sequence (at least one byte), or a
// valid beginning cut off by the end of the input.
Unit next_unit(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<std::uint8_t>(bytes[pos]);
  if (lead < 0x80) return {1, Kind::valid};
  std::size_t needed = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // Narrowing the second byte rejects what the lead alone can't show: E0 80 would start an
    // overlong form and ED A0 a surrogate. Both come back as invalid with length 1.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point, so a second byte of 90 or more is out of
    // range.
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {1, Kind::invalid};
  }
  std::size_t length = 1;
  while (needed > 0) {
    if (pos + length >= bytes.size()) return {length, Kind::truncated};
    const auto byte = static_cast<std::uint8_t>(bytes[pos + length]);
    // The offending byte is left out of the length, as it may start a character itself: E2 41
    // gives length 1, and 41 is then read as "A".
    if (byte < lower || byte > upper) return {length, Kind::invalid};
    // The narrowed range holds for the second byte alone.
    lower = 0x80;
    upper = 0xBF;
    ++length;
    --needed;
  }
  return {length, Kind::valid};
}

// The first position at or after `pos` that holds a non-ASCII byte (or the
// end), eight bytes at a time: most text is ASCII.
std::size_t skip_ascii(std::string_view bytes, std::size_t pos) {
  while (pos + 8 <= bytes.size()) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + pos, 8);
    // A set top bit marks a non-ASCII byte. The order of bytes in the word doesn't matter here,
    // since the loop below finds the exact position.
    if ((word & 0x8080808080808080ull) != 0) break;
    pos += 8;
  }
  while (pos < bytes.size() && static_cast<std::uint8_t>(bytes[pos]) < 0x80) ++pos;
  return pos;
}

}  // namespace

bool is_valid(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    pos = skip_ascii(bytes, pos);
    if (pos == bytes.size()) break;
    const Unit unit = next_unit(bytes, pos);
    if (unit.kind != Kind::valid) return false;
    pos += unit.length;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t copied = 0;  // bytes before this are in `out`; valid runs are copied whole
  for (std::size_t pos = 0; pos < bytes.size();) {
    pos = skip_ascii(bytes, pos);
    if (pos == bytes.size()) break;
    const Unit unit = next_unit(bytes, pos);
    if (unit.kind != Kind::valid) {
      out.append(bytes.substr(copied, pos - copied));
      out.append("\xEF\xBF\xBD");
      // Moving past the bad bytes keeps them out of later appends: for 61 FF 62, "a" and U+FFFD go
      // out here, "b" after the loop.
      copied = pos + unit.length;
    }
    pos += unit.length;
  }
  out.append(bytes.substr(copied));
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += next_unit(text, pos).length;
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; pos < text.size() && taken < count; ++taken) pos += next_unit(text, pos).length;
  return text.substr(0, pos);
}

std::string_view last_chars(std::string_view text, std::size_t count) {
  const std::size_t total = count_chars(text);
  // Besides saving the walk, this keeps total - count below from wrapping around.
  if (count >= total) return text;
  std::size_t pos = 0;
  for (std::size_t skipped = 0; skipped < total - count; ++skipped) pos += next_unit(text, pos).length;
  return text.substr(pos);
}

std::string_view prefix_within_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t next = pos + next_unit(text, pos).length;
    // With 61 C3 A9 and a limit of 2, the second character would end at 3, so only the first byte
    // is kept.
    if (next > max_bytes) break;
    pos = next;
  }
  return text.substr(0, pos);
}

std::size_t incomplete_tail_length(std::string_view bytes) {
  for (std::size_t length = 1; length <= 3 && length <= bytes.size(); ++length) {
    const std::size_t pos = bytes.size() - length;
    const Unit unit = next_unit(bytes, pos);
    // For a tail of E2 82, length 1 sees 82, which can't lead a sequence; length 2 sees a
    // truncated unit of 2. Three is the limit because a whole sequence has at most four bytes.
    if (unit.kind == Kind::truncated && unit.length == length) return length;
  }
  return 0;
}

void append_code_point(std::string& out, char32_t code_point) {
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) code_point = 0xFFFD;
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    // U+20AC splits into 2, 02 and 2C (hex), giving E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string from_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  // Enough for the worst case: a two-byte unit becomes at most three bytes, and a four-byte pair
  // becomes four.
  out.reserve(bytes.size() + bytes.size() / 2);
  const std::size_t units = bytes.size() / 2;
  auto unit_at = [&](std::size_t index) {
    const auto first = static_cast<unsigned char>(bytes[2 * index]);
    const auto second = static_cast<unsigned char>(bytes[2 * index + 1]);
    return static_cast<char32_t>(big_endian ? (first << 8 | second) : (second << 8 | first));
  };
  for (std::size_t index = 0; index < units; ++index) {
    const char32_t unit = unit_at(index);
    if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < units) {
      const char32_t next = unit_at(index + 1);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // D83D DE00 gives 10000 + F400 + 200 = 1F600 (hex).
        append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        ++index;
        continue;
      }
    }
    // An unpaired surrogate also lands here and becomes U+FFFD; the unit after it is still read on
    // its own.
    append_code_point(out, unit);
  }
  return out;
}

}  // namespace orvane::utf8
