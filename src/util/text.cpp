/*
 * Helpers over byte strings: Unicode and ASCII trimming, ASCII case, replacing, escaping and line
 * splitting. The Unicode trimmers step through the text with char_at() and test each character
 * with is_white_space(). Trimmers and split_lines() return views into their argument, whose bytes
 * must outlive the result; functions that change text build a new string.
 */
#include "util/text.h"

#include <cstdint>

#include "util/utf8.h"

namespace orvane::text {

// `pos` must not exceed text.size(), or substr() throws. Bytes that are not valid UTF-8 come back
// as U+FFFD with the length they cover, so a scan adding that length steps past them.
Char char_at(std::string_view text, std::size_t pos) {
  const std::string_view unit = utf8::first_chars(text.substr(pos), 1);
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(unit[i]); };
  if (unit.size() == 1 && byte(0) < 0x80) return {byte(0), 1};
  if (!utf8::is_valid(unit)) return {U'\uFFFD', unit.empty() ? 1 : unit.size()};
  // Validity was checked above, so the masks only strip the marker bits: E2 80 A8 gives 0x2000 |
  // 0x00 | 0x28 = U+2028.
  switch (unit.size()) {
    case 2: return {static_cast<char32_t>(((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
    case 3:
      return {static_cast<char32_t>(((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)), 3};
    default:
      return {static_cast<char32_t>(((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) |
                                    ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F)),
              4};
  }
}

// U+200B (zero width space) is not in the set, nor is U+FFFD, so trimming stops at invalid bytes
// and keeps them.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Char c = char_at(text, pos);
    if (!is_white_space(c.code_point)) break;
    pos += c.length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // ASCII bytes never occur inside a multi-byte sequence, so ASCII blanks can
  // be taken off from the back directly; only a non-ASCII last byte needs
  // the forward scan.
  while (!text.empty() && (text.back() == ' ' || (text.back() >= 0x09 && text.back() <= 0x0D))) {
    text.remove_suffix(1);
  }
  if (text.empty() || static_cast<unsigned char>(text.back()) < 0x80) return text;
  // Scan forward, remembering where the last non-white character ended;
  // stepping backwards through UTF-8 would have to re-find invalid runs.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Char c = char_at(text, pos);
    pos += c.length;
    // For "a", U+3000, "b", U+3000 `end` becomes 1, then 5, and stays there: the inner blank
    // survives and the last one is cut.
    if (!is_white_space(c.code_point)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Bytes from 0x80 up pass unchanged, so multi-byte UTF-8 characters stay intact.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string replace(std::string_view text, std::string_view what, std::string_view by) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // The search resumes behind the hit in the source, so inserted text is not searched again:
  // replacing "a" by "aa" in "aba" gives "aabaa".
  for (std::size_t hit; (hit = text.find(what, pos)) != std::string_view::npos; pos = hit + what.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(by);
  }
  out.append(text.substr(pos));
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A final newline ends the last line rather than starting an empty one: "a\n\nb\n" gives "a", ""
// and "b". A '\r' is removed only before a '\n'; one ending an unterminated last line stays.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace orvane::text
