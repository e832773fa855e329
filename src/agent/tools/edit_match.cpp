/*
 * Finds a quoted passage in a text by ever looser comparison and carries the result back to the
 * file's bytes. find_matches stops at the first level that finds something, so a looser level
 * never adds to a stricter one's matches. Its ranges are offsets into the decoded text, which
 * DecodedBytes::byte_offset turns into byte offsets before splice builds the new content.
 * change_preview, by contrast, takes the text range as it is. Ranges must stay ascending and free
 * of overlap from start to end.
 */
#include "agent/tools/edit_match.h"

#include <algorithm>

#include <fmt/core.h>

#include "agent/tools/read.h"
#include "util/regex.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace {

constexpr std::size_t kPreviewLines = 14;
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Maps one character to one character, so character counts agree before and after even where byte
// lengths differ; normalized_matches relies on this.
std::string normalized(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Char c = text::char_at(text, pos);
    const char32_t mapped = normalize_char(c.code_point);
    if (mapped == c.code_point) out.append(text.substr(pos, c.length));
    else utf8::append_code_point(out, mapped);
    pos += c.length;
  }
  return out;
}

std::vector<Match> exact_matches(std::string_view text, std::string_view needle) {
  std::vector<Match> matches;
  // Without this an empty needle would be found at every step without moving pos, and the loop
  // would not end.
  if (needle.empty()) return matches;
  // Stepping by the needle's length keeps matches apart: "aa" in "aaa" gives only {0, 2}.
  for (std::size_t pos = 0; (pos = text.find(needle, pos)) != std::string_view::npos; pos += needle.size()) {
    matches.push_back({pos, pos + needle.size()});
  }
  return matches;
}

// Searches the normalised text, then uses character indexes to get back to the original. For an
// "a", a three-byte curly quote and a "b", text_offsets is 0, 1, 4, 5 and plain_offsets 0, 1, 2,
// 3. A needle of a plain quote and "b" is found at plain offset 1, which is index 1, and its two
// characters give the range {1, 5}.
std::vector<Match> normalized_matches(std::string_view text, std::string_view needle) {
  const std::string plain_needle = normalized(needle);
  // Byte offsets of each character in the text and in its normalised form,
  // plus one entry for the end of each.
  std::vector<std::size_t> text_offsets;
  std::vector<std::size_t> plain_offsets;
  std::string plain_text;
  plain_text.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const text::Char c = text::char_at(text, pos);
    text_offsets.push_back(pos);
    plain_offsets.push_back(plain_text.size());
    const char32_t mapped = normalize_char(c.code_point);
    if (mapped == c.code_point) plain_text.append(text.substr(pos, c.length));
    else utf8::append_code_point(plain_text, mapped);
    pos += c.length;
  }
  // The extra end entries let a match that reaches the last character look up its end.
  text_offsets.push_back(text.size());
  plain_offsets.push_back(plain_text.size());

  std::vector<Match> matches;
  if (plain_text == text && plain_needle == needle) return matches;  // level 1 said it all
  const std::size_t needle_chars = utf8::count_chars(plain_needle);
  for (const Match& found : exact_matches(plain_text, plain_needle)) {
    // plain_offsets ascends strictly, so a binary search finds the character; a hit that starts
    // inside a character has no entry and is skipped.
    const auto it = std::lower_bound(plain_offsets.begin(), plain_offsets.end(), found.start);
    if (it == plain_offsets.end() || *it != found.start) continue;
    const std::size_t index = static_cast<std::size_t>(it - plain_offsets.begin());
    if (index + needle_chars >= text_offsets.size()) continue;
    matches.push_back({text_offsets[index], text_offsets[index + needle_chars]});
  }
  return matches;
}

// content_end stops before "\n" or "\r\n", while next lies after the line break; the two serve as
// the alternative ends of a match.
struct TextLine {
  std::size_t start;
  std::size_t content_end;
  std::size_t next;
  bool has_newline;
  std::string key;
};

// Only the end is trimmed, so indentation still has to agree.
std::string line_key(std::string_view content) { return normalized(text::trim_end(content)); }

}  // namespace

char32_t normalize_char(char32_t c) {
  if (c == 0x00A0 || (c >= 0x2002 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000) return U' ';
  if ((c >= 0x2010 && c <= 0x2015) || c == 0x2212) return U'-';
  if (c >= 0x2018 && c <= 0x201B) return U'\'';
  if (c >= 0x201C && c <= 0x201F) return U'"';
  return c;
}

std::vector<Match> line_matches(std::string_view text, std::string_view needle) {
  std::vector<std::string> keys;
  for (std::size_t pos = 0;;) {
    const std::size_t feed = needle.find('\n', pos);
    keys.push_back(line_key(needle.substr(pos, feed == std::string_view::npos ? std::string_view::npos : feed - pos)));
    if (feed == std::string_view::npos) break;
    pos = feed + 1;
  }
  // A final "\n" leaves an empty last key that stands for no line: "a\nb\n" must give two keys,
  // not three.
  const bool needle_ends_line = !needle.empty() && needle.back() == '\n';
  if (needle_ends_line) keys.pop_back();
  std::vector<Match> matches;
  if (keys.empty()) return matches;

  std::vector<TextLine> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t feed = text.find('\n', pos);
    TextLine line{};
    line.start = pos;
    line.has_newline = feed != std::string_view::npos;
    line.next = line.has_newline ? feed + 1 : text.size();
    line.content_end = line.has_newline ? feed : text.size();
    // Leaving the "\r" out of the content keeps the file's whole "\r\n" when the match ends at
    // content_end.
    if (line.content_end > pos && text[line.content_end - 1] == '\r') --line.content_end;
    line.key = line_key(text.substr(pos, line.content_end - pos));
    lines.push_back(std::move(line));
    pos = lines.back().next;
  }

  const std::size_t count = keys.size();
  if (count > lines.size()) return matches;
  for (std::size_t i = 0; i + count <= lines.size();) {
    bool equal = true;
    for (std::size_t k = 0; k < count && equal; ++k) equal = lines[i + k].key == keys[k];
    const TextLine& last = lines[i + count - 1];
    // A needle that ends in a line break cannot match a last line that has none.
    if (equal && needle_ends_line && !last.has_newline) equal = false;
    if (!equal) {
      ++i;
      continue;
    }
    // The range covers whole lines with their trailing blanks: "a\nb" against "a  \nb" gives {0,
    // 5}.
    matches.push_back({lines[i].start, needle_ends_line ? last.next : last.content_end});
    i += count;
  }
  return matches;
}

std::vector<Match> find_matches(std::string_view text, std::string_view needle) {
  if (needle.empty()) return {};
  if (auto found = exact_matches(text, needle); !found.empty()) return found;
  if (auto found = normalized_matches(text, needle); !found.empty()) return found;
  return line_matches(text, needle);
}

// Cuts each line separately so that "^" anchors at its start. "  12| x\n  13|   y" becomes "x\n
// y": one space after the bar goes with the prefix, the rest is indentation.
std::optional<std::string> strip_line_numbers(std::string_view text) {
  static const auto prefix = regex::Pattern::compile(R"(^\s*\d+\| ?)");
  if (!prefix) return std::nullopt;
  regex::Matcher matcher(*prefix, regex::Limits::none());

  std::vector<std::string_view> pieces;
  for (std::size_t pos = 0;;) {
    const std::size_t feed = text.find('\n', pos);
    pieces.push_back(text.substr(pos, feed == std::string_view::npos ? std::string_view::npos : feed - pos));
    if (feed == std::string_view::npos) break;
    pos = feed + 1;
  }
  std::string out;
  bool stripped = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    // The empty piece after a final "\n" needs no prefix and is kept, so the line break survives.
    const bool blank_last = i + 1 == pieces.size() && text::is_blank(piece);
    if (!blank_last) {
      auto found = matcher.find(piece);
      // One line without a prefix rejects the whole text, so a quote is never half stripped.
      if (!found || !*found) return std::nullopt;
      piece.remove_prefix((*found)->end);
      stripped = true;
    }
    if (i > 0) out.push_back('\n');
    out.append(piece);
  }
  if (!stripped) return std::nullopt;
  return out;
}

DecodedBytes::DecodedBytes(std::string bytes) : bytes_(std::move(bytes)) {
  if (utf8::is_valid(bytes_)) {
    text_ = bytes_;
    return;
  }
  text_.reserve(bytes_.size());
  std::string_view rest(bytes_);
  while (!rest.empty()) {
    const std::string_view unit = utf8::first_chars(rest, 1);
    if (utf8::is_valid(unit)) {
      text_.append(unit);
    } else {
      // The offset is taken before the append, so it points at the start of the replacement
      // character.
      replaced_.push_back({text_.size(), unit.size()});
      text_.append(kReplacementChar);
    }
    rest.remove_prefix(unit.size());
  }
}

// Shifts the offset by the size difference of each replacement before it. With the bytes "a",
// 0xFF, "b", the text offset of "b" is 4, and 4 - 3 + 1 gives byte 2.
std::size_t DecodedBytes::byte_offset(std::size_t offset) const {
  std::size_t bytes = offset;
  for (const Replaced& item : replaced_) {
    // Entries ascend, so the loop can stop here; an offset at a replacement character itself maps
    // to the first of its invalid bytes.
    if (item.text_offset >= offset) break;
    bytes = bytes - kReplacementChar.size() + item.byte_length;
  }
  return bytes;
}

// Needs ascending ranges without overlap, since range.start - copied would otherwise wrap around.
// "abcabc" with {0, 1} and {3, 4} replaced by "X" gives "XbcXbc".
std::string splice(std::string_view bytes, const std::vector<Match>& byte_ranges, std::string_view replacement) {
  std::string out;
  out.reserve(bytes.size() + byte_ranges.size() * replacement.size());
  std::size_t copied = 0;
  for (const Match& range : byte_ranges) {
    out.append(bytes.substr(copied, range.start - copied));
    out.append(replacement);
    copied = range.end;
  }
  out.append(bytes.substr(copied));
  return out;
}

std::string change_preview(std::string_view text, Match first, std::string_view replacement) {
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + first.start, '\n'));
  std::string preview = fmt::format("@@ line {} @@\n", line);
  const auto side = [&preview](std::string_view part, std::string_view sign) {
    const std::vector<std::string_view> lines = lines_of(part);
    for (std::size_t i = 0; i < lines.size() && i < kPreviewLines; ++i) {
      preview += fmt::format("{} {}\n", sign, lines[i]);
    }
    // With 20 lines, 14 are shown and this line reports the other 6.
    if (lines.size() > kPreviewLines) {
      preview += fmt::format("{} \u2026 ({} more lines)\n", sign, lines.size() - kPreviewLines);
    }
  };
  side(text.substr(first.start, first.end - first.start), "-");
  side(replacement, "+");
  return std::string(text::trim_end(preview));
}

}  // namespace orvane::agent
