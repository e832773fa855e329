/*
 * Turns the bytes of a text file into UTF-8, going from the surest sign of an encoding to the
 * least sure. decode looks for byte-order marks, then for valid UTF-8, and leaves the rest to
 * decode_cp949. That function looks byte pairs up in a table built on first use and unchanged
 * afterwards, so threads can share it without a lock.
 */
#include "links/decode.h"

#include <iconv.h>

#include <array>
#include <memory>
#include <mutex>

#include "util/utf8.h"

namespace orvane::links {
namespace {

// Pairs are stored row by row, one row per lead. B0 A1 has lead 0xB0 - 0x81 = 47 and trail 0xA1 -
// 0x41 = 96, so its index is 47 * 190 + 96 = 9026.
constexpr unsigned kFirstLead = 0x81;
constexpr unsigned kFirstTrail = 0x41;
constexpr unsigned kTrails = 0xFE - kFirstTrail + 1;  // 190
constexpr unsigned kLeads = 0xFE - kFirstLead + 1;    // 126

// The character of every lead and trail pair, 0 where there is none. Each
// pair is mapped on its own through the system's CP949 converter, once per
// process.
using PairTable = std::array<char32_t, kLeads * kTrails>;

struct IconvCloser {
  void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};

std::unique_ptr<PairTable> build_pair_table() {
  auto table = std::make_unique<PairTable>();
  table->fill(0);
  iconv_t raw = iconv_open("UTF-32LE", "CP949");
  // iconv_open reports failure as -1, not null, so the handle is tested before the unique_ptr owns
  // it. Without a converter the table stays all zeros: pairs decode to U+FFFD and ASCII still
  // comes through.
  if (raw == reinterpret_cast<iconv_t>(-1)) return table;
  std::unique_ptr<void, IconvCloser> converter(raw);
  for (unsigned lead = 0; lead < kLeads; ++lead) {
    for (unsigned trail = 0; trail < kTrails; ++trail) {
      char in[2] = {static_cast<char>(kFirstLead + lead), static_cast<char>(kFirstTrail + trail)};
      unsigned char out[8] = {};
      char* in_at = in;
      char* out_at = reinterpret_cast<char*>(out);
      std::size_t in_left = 2;
      std::size_t out_left = sizeof out;
      // Returns the converter to its initial state, so a pair that failed can't affect the next.
      iconv(raw, nullptr, nullptr, nullptr, nullptr);
      const std::size_t done = iconv(raw, &in_at, &in_left, &out_at, &out_left);
      // Keeps a pair only if both bytes were used and gave exactly one four-byte character. The
      // output buffer has room for two, so a pair read as two separate characters shows up as 8
      // bytes and is left out.
      if (done == static_cast<std::size_t>(-1) || in_left != 0 || sizeof out - out_left != 4) continue;
      // Puts the little-endian bytes together: 00 AC 00 00 becomes 0xAC00.
      const char32_t code = out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
      if (code >= 0x80) (*table)[lead * kTrails + trail] = code;
    }
  }
  return table;
}

const PairTable& pair_table() {
  static std::once_flag once;
  static std::unique_ptr<PairTable> table;
  std::call_once(once, [] { table = build_pair_table(); });
  return *table;
}

}  // namespace

std::string decode_cp949(std::string_view bytes) {
  const PairTable& table = pair_table();
  std::string out;
  // A two-byte pair becomes three bytes for Hangul, hence half as much again; the string still
  // grows if replacements need more.
  out.reserve(bytes.size() + bytes.size() / 2);
  unsigned lead = 0;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (lead != 0) {
      const unsigned pair_lead = lead;
      // Cleared before the lookup, so each way out of this branch starts the next character
      // afresh.
      lead = 0;
      char32_t code = 0;
      // The range test keeps the index inside the table; the highest is 125 * 190 + 189 = 23939 of
      // 23940 entries.
      if (byte >= kFirstTrail && byte <= 0xFE) code = table[(pair_lead - kFirstLead) * kTrails + (byte - kFirstTrail)];
      if (code != 0) {
        utf8::append_code_point(out, code);
        continue;
      }
      utf8::append_code_point(out, 0xFFFD);
      // Keeps a line break after a stray lead: B0 0A gives U+FFFD and the newline, so the rows
      // stay apart.
      if (byte < 0x80) out.push_back(static_cast<char>(byte));  // an ASCII trail is read again
      continue;
    }
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else if (byte >= kFirstLead && byte <= 0xFE) {
      lead = byte;
    } else {
      utf8::append_code_point(out, 0xFFFD);
    }
  }
  if (lead != 0) utf8::append_code_point(out, 0xFFFD);
  return out;
}

Decoded decode(std::string_view bytes) {
  // Must precede the validity test: the mark is valid UTF-8 itself and would stay in the text,
  // ending up in the first column's name.
  if (bytes.starts_with("\xEF\xBB\xBF")) return {utf8::decode_lossy(bytes.substr(3)), std::nullopt};
  if (bytes.size() >= 2 && (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))) {
    const bool big_endian = bytes[0] == '\xFE';
    const std::string_view units = bytes.substr(2);
    std::string text = utf8::from_utf16(units, big_endian);
    if (units.size() % 2 != 0) utf8::append_code_point(text, 0xFFFD);
    return {std::move(text), "UTF-16"};
  }
  if (utf8::is_valid(bytes)) return {std::string(bytes), std::nullopt};
  const std::size_t cut = utf8::incomplete_tail_length(bytes);
  // Text cut inside its last character, such as one ending in EA B0, fails the validity test only
  // for that tail. Without this step the whole text would be read as CP949 and garbled.
  if (cut > 0 && utf8::is_valid(bytes.substr(0, bytes.size() - cut)))
    return {utf8::decode_lossy(bytes), std::nullopt};
  return {decode_cp949(bytes), "CP949"};
}

}  // namespace orvane::links
