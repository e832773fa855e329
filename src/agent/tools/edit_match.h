// How edit_file finds the text to replace: exact bytes first, then with
// typographic quotes, dashes and spaces made plain, then line by line with
// white space at line ends ignored. Every level answers byte ranges of the
// file's own text, so the replacement lands on the file's own characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent {

// A byte range [start, end) of a text.
struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Match&) const = default;
};

// Typographic spaces, dashes and quotation marks mapped to their plain
// ASCII forms; every other character unchanged (one character to one).
char32_t normalize_char(char32_t c);

// The matches of `needle` in `text`, ascending and never overlapping, from
// the first level that finds any (exact, normalised characters, lines with
// trailing white space ignored). An empty needle has none.
std::vector<Match> find_matches(std::string_view text, std::string_view needle);

// The third level alone: windows of whole lines whose contents equal the
// needle's lines apart from trailing white space (characters normalised).
std::vector<Match> line_matches(std::string_view text, std::string_view needle);

// `text` without the "   12| " prefixes that read_file puts before lines;
// nothing when a line (other than a blank last one) lacks the prefix or when
// no line had one.
std::optional<std::string> strip_line_numbers(std::string_view text);

// "@@ line {k} @@" followed by the replaced lines ("- ") and the new lines
// ("+ "), at most 14 per side, trailing white space removed.
std::string change_preview(std::string_view text, Match first, std::string_view replacement);

// Bytes of a file together with the UTF-8 text the model reads of it
// (each invalid sequence shown as U+FFFD), and the way back from a place in
// the text to the same place in the bytes.
class DecodedBytes {
 public:
  explicit DecodedBytes(std::string bytes);

  const std::string& bytes() const { return bytes_; }
  const std::string& text() const { return text_; }
  bool is_valid() const { return replaced_.empty(); }

  // The byte offset of text offset `offset`, which lies on a character
  // boundary of the text.
  std::size_t byte_offset(std::size_t offset) const;

 private:
  struct Replaced {
    std::size_t text_offset;  // where the U+FFFD stands in the text
    std::size_t byte_length;  // the invalid bytes it stands for
  };
  std::string bytes_;
  std::string text_;
  std::vector<Replaced> replaced_;
};

// `bytes` with each match's bytes replaced by `replacement`.
std::string splice(std::string_view bytes, const std::vector<Match>& byte_ranges, std::string_view replacement);

}  // namespace orvane::agent
