/*
 * Cleans up a title once and derives the escaped forms from that one result, then puts them into
 * starter texts. Words are found by decoding UTF-8 by hand, so that wide and no-break blanks
 * separate them too, and damaged bytes pass through as parts of words.
 */
#include "template/title.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "util/text.h"

namespace orvane::template_ {
namespace {

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  // The range stops at U+200A: the zero-width space U+200B is not in the property and stays inside
  // a word.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length in bytes of the UTF-8 character at `at` and its code point; an
// invalid byte counts as one character that is not white space.
std::pair<std::size_t, char32_t> next_char(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  // A stray continuation byte or a character cut off by the end. Length 1 keeps the caller moving,
  // and decoding resumes at the next byte.
  if (length == 0 || at + length > text.size()) return {1, 0xFFFD};
  // Keeps the lead byte's payload bits. For EC 9A B0 the length is 3, the mask 0x0F, and the code
  // grows from 0xC over 0x31A to 0xC6B0.
  char32_t code = length == 1 ? byte : byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto continuation = static_cast<unsigned char>(text[at + i]);
    if ((continuation & 0xC0) != 0x80) return {1, 0xFFFD};
    code = (code << 6) | (continuation & 0x3F);
  }
  return {length, code};
}

std::string normalized(std::string_view title) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < title.size()) {
    const auto [length, code] = next_char(title, at);
    if (is_white_space(code)) {
      // False for leading blanks and inside a run: "a  b" pushes "a" at 1, nothing at 2, and "b"
      // after the loop.
      if (at > start) words.push_back(title.substr(start, at - start));
      start = at + length;
    }
    at += length;
  }
  if (at > start) words.push_back(title.substr(start, at - start));
  std::string joined;
  for (const auto word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined.empty() ? std::string(default_title) : joined;
}

}  // namespace

TitleForms title_forms(std::string_view title) {
  TitleForms forms;
  forms.markdown = normalized(title);
  forms.html = text::html_escape(forms.markdown);
  // Korean stays unescaped. The replace handler turns invalid UTF-8 into U+FFFD, where the default
  // one would throw.
  forms.json = nlohmann::json(forms.markdown).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return forms;
}

std::string fill_title(std::string_view text, const TitleForms& forms) {
  std::string filled(text);
  filled = orvane::text::replace(filled, "__ORVANE_TITLE_MD__", forms.markdown);
  filled = orvane::text::replace(filled, "__ORVANE_TITLE_HTML__", forms.html);
  filled = orvane::text::replace(filled, "__ORVANE_TITLE__", forms.json);
  return filled;
}

}  // namespace orvane::template_
