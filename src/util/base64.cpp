/*
 * Turns bytes into Base64 text and back. Both encoders share one routine and differ only in the
 * alphabet and padding they pass it. The decoder needs no hint of which alphabet it reads: one
 * table built at compile time maps the symbols of both, and six bits per symbol go into an
 * accumulator that gives up a byte whenever eight are ready.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace orvane::base64 {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode_with(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t pos = 0;
  for (; pos + 3 <= bytes.size(); pos += 3) {
    const std::uint32_t group = (static_cast<std::uint8_t>(bytes[pos]) << 16) |
                                (static_cast<std::uint8_t>(bytes[pos + 1]) << 8) | static_cast<std::uint8_t>(bytes[pos + 2]);
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(alphabet[(group >> 6) & 63]);
    out.push_back(alphabet[group & 63]);
  }
  // One byte left gives two symbols and two bytes give three, the missing low bits being zero. "M"
  // (0x4D) splits into 19 and 16, so "TQ", or "TQ==" when padded.
  const std::size_t rest = bytes.size() - pos;
  if (rest > 0) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[pos]) << 16;
    if (rest == 2) group |= static_cast<std::uint8_t>(bytes[pos + 1]) << 8;
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(group >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> table{};
  for (auto& entry : table) entry = -1;
  for (std::size_t i = 0; i < kStandard.size(); ++i) table[static_cast<std::uint8_t>(kStandard[i])] = static_cast<int>(i);
  table['-'] = 62;
  table['_'] = 63;
  return table;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(bytes, kStandard, true); }
std::string encode_url(std::string_view bytes) { return encode_with(bytes, kUrlSafe, false); }

Result<std::string> decode(std::string_view text) {
  static constexpr auto kTable = decode_table();
  std::string out;
  std::uint32_t group = 0;
  int bits = 0;
  std::size_t padding = 0;
  std::size_t symbols = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int value = kTable[static_cast<std::uint8_t>(c)];
    if (value < 0 || padding > 0) return fail("invalid base64");
    ++symbols;
    // Bits already written are not cleared: they shift off the top, and at most the low 12 are
    // still of use.
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((group >> bits) & 0xFF));
    }
  }
  // A lone last symbol holds six bits, too few for a byte. Padding may be absent but not partial:
  // "TQ" and "TQ==" pass, "TQ=" fails.
  if (symbols % 4 == 1 || padding > 2 || (padding > 0 && (symbols + padding) % 4 != 0)) return fail("invalid base64");
  // Leftover bits must be zero in canonical text.
  if ((group & ((1u << bits) - 1)) != 0) return fail("invalid base64");
  return out;
}

}  // namespace orvane::base64
