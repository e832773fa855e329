// Helpers over UTF-8 text: stepping through code points, trimming Unicode
// white space (the White_Space property) the way texts written by a model or
// a page are cleaned at their edges, and literal replacement. Besides, the
// ASCII-only forms for protocol and file-format texts (names, headers,
// settings): their case and blanks are ASCII by definition, and bytes outside
// ASCII (UTF-8 sequences among them) pass through unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::text {

// One character of UTF-8 text: its code point and the bytes it takes. An
// invalid byte run decodes as U+FFFD with the length of its maximal subpart.
struct Char {
  char32_t code_point;
  std::size_t length;
};

// The character starting at byte `pos` (pos < text.size()).
Char char_at(std::string_view text, std::size_t pos);

// Whether `code_point` has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Whether `text` is empty or only white space.
bool is_blank(std::string_view text);

// The C locale's white space: ' ', '\t', '\n', '\v', '\f' and '\r'.
bool is_ascii_space(char c);

// `text` without ASCII white space (is_ascii_space) at either end.
std::string_view trim_ascii(std::string_view text);

// 'A'–'Z' to 'a'–'z' (and back); every other byte as it is.
char ascii_lower(char c);
char ascii_upper(char c);
std::string ascii_lower(std::string_view text);

// Whether `a` and `b` are equal once both are ASCII-lower-cased.
bool ascii_iequals(std::string_view a, std::string_view b);

// `text` with every occurrence of `what` (not empty), left to right, replaced
// by `by`.
std::string replace(std::string_view text, std::string_view what, std::string_view by);

// `text` for HTML text and attribute values: "&", "<", ">" and '"' become
// entities; single quotes stay.
std::string html_escape(std::string_view text);

// The lines of `text`: a line feed ends a line and a carriage return right
// before it is dropped; a last line without a line feed counts, and an empty
// text has no lines. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// The value of one hexadecimal digit (either case), or -1 for any other byte.
int hex_digit(char c);

}  // namespace orvane::text
