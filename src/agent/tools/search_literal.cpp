#include "agent/tools/search_literal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/text.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace {

constexpr auto npos = std::string_view::npos;

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Escapes that stand for one character class or assertion, written as a
// backslash and one letter: they end a literal run and nothing more.
constexpr std::string_view kOneLetterEscapes = "dDwWsShHvVRXbBAzZGKntrfea";

// The position just after the character class opening at `at`, or npos when
// it does not close or holds text ("\Q") whose end this reader cannot find.
std::size_t class_end(std::string_view pattern, std::size_t at) {
  std::size_t pos = at + 1;
  if (pos < pattern.size() && pattern[pos] == '^') ++pos;
  if (pos < pattern.size() && pattern[pos] == ']') ++pos;  // a leading "]" is a member
  while (pos < pattern.size()) {
    const char c = pattern[pos];
    if (c == ']') return pos + 1;
    if (c == '\\') {
      if (pos + 1 < pattern.size() && pattern[pos + 1] == 'Q') return npos;
      pos += 2;
    } else if (c == '[' && pos + 1 < pattern.size() &&
               (pattern[pos + 1] == ':' || pattern[pos + 1] == '.' || pattern[pos + 1] == '=')) {
      const std::size_t close = pattern.find(std::string{pattern[pos + 1], ']'}, pos + 2);
      if (close == npos) return npos;
      pos = close + 2;
    } else {
      ++pos;
    }
  }
  return npos;
}

// The length of the counted repeat ("{2}", "{1,3}", "{ 2, }"…) opening at
// `at`, or 0 when the brace is a plain character. Any digits, commas and
// blanks up to a "}" count as a repeat: treating a plain "{" as one only
// loses a literal, never makes a wrong one.
std::size_t repeat_length(std::string_view pattern, std::size_t at) {
  std::size_t pos = at + 1;
  bool digit = false;
  while (pos < pattern.size() && std::strchr("0123456789, \t", pattern[pos]) != nullptr && pattern[pos] != '\0') {
    digit = digit || (pattern[pos] >= '0' && pattern[pos] <= '9');
    ++pos;
  }
  return digit && pos < pattern.size() && pattern[pos] == '}' ? pos + 1 - at : 0;
}

// Whether the group opening at `at` ("(", "(?:", "(?=", "(?<name>"…) is one
// whose inside this reader can pass over; option settings, verbs, comments,
// conditions and recursion are not.
bool plain_group(std::string_view pattern, std::size_t at) {
  const std::string_view rest = pattern.substr(at + 1);
  if (rest.starts_with('*')) return false;
  if (!rest.starts_with('?')) return true;
  if (rest.size() < 2) return false;
  const char kind = rest[1];
  if (kind == ':' || kind == '=' || kind == '!' || kind == '>') return true;
  if (kind != '<' || rest.size() < 3) return false;
  const char after = rest[2];
  return after == '=' || after == '!' || (after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z') ||
         after == '_';
}

// A group ("(" or "(?:") of two or more alternatives written in plain
// characters only (printable ASCII without any sign of the pattern syntax),
// not followed by a repeat: its alternatives and where the group ends.
// Nothing for any other group.
std::optional<std::pair<std::vector<std::string_view>, std::size_t>> literal_alternation(std::string_view pattern,
                                                                                         std::size_t at) {
  std::size_t pos = at + 1;
  if (pattern.substr(pos).starts_with("?:")) {
    pos += 2;
  } else if (pattern.substr(pos).starts_with('?')) {
    return std::nullopt;
  }
  constexpr std::string_view kSyntax = "\\[](){}.*+?^$#|";
  std::vector<std::string_view> alternatives;
  for (std::size_t start = pos;; ++pos) {
    if (pos >= pattern.size()) return std::nullopt;
    const char c = pattern[pos];
    if (c == '|' || c == ')') {
      alternatives.push_back(pattern.substr(start, pos - start));
      start = pos + 1;
      if (c == ')') break;
      continue;
    }
    if (c < 0x20 || c >= 0x7f || kSyntax.find(c) != npos) return std::nullopt;
  }
  const std::size_t end = pos + 1;
  if (alternatives.size() < 2) return std::nullopt;
  if (end < pattern.size()) {
    const char next = pattern[end];
    if (next == '?' || next == '*' || next == '+' || (next == '{' && repeat_length(pattern, end) > 0)) {
      return std::nullopt;
    }
  }
  return std::pair{std::move(alternatives), end};
}

// Literal runs at the top level of the pattern.
struct Runs {
  bool caseless = false;
  std::vector<std::string> all;
  std::string run;
  std::size_t last_atom = npos;  // where the run's last character starts, while it was the last thing read
  bool whole = true;             // nothing but literal characters read so far

  // Something other than a literal character: the run ends there.
  void stop() {
    whole = false;
    end();
  }
  void end() {
    if (!run.empty()) all.push_back(std::move(run));
    run.clear();
    last_atom = npos;
  }
  void add(std::string_view atom) {
    if (caseless && (atom.size() != 1 || static_cast<unsigned char>(atom[0]) >= 0x80 ||
                     text::ascii_lower(atom[0]) == 'k' || text::ascii_lower(atom[0]) == 's')) {
      stop();
      return;
    }
    last_atom = run.size();
    if (caseless) {
      run += text::ascii_lower(atom[0]);
    } else {
      run += atom;
    }
  }
  // A group of literal alternatives: what all of them begin with continues
  // the run, what all of them end with starts the next one (one run when
  // they are all the same): "(malloc|calloc)\\(" holds "alloc(".
  void alternation(const std::vector<std::string_view>& written) {
    std::vector<std::string> lowered;  // compared without case when the pattern ignores it
    if (caseless) {
      for (const auto alternative : written) lowered.push_back(text::ascii_lower(alternative));
    }
    const std::vector<std::string_view> alternatives =
        caseless ? std::vector<std::string_view>(lowered.begin(), lowered.end()) : written;
    std::size_t shortest = npos;
    for (const auto alternative : alternatives) shortest = std::min(shortest, alternative.size());
    const std::string_view first = alternatives.front();
    const auto all_have = [&](auto&& same_at) {
      return std::all_of(alternatives.begin(), alternatives.end(), same_at);
    };
    std::size_t prefix = 0;
    while (prefix < shortest &&
           all_have([&](std::string_view alternative) { return alternative[prefix] == first[prefix]; })) {
      ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < shortest - prefix && all_have([&](std::string_view alternative) {
             return alternative[alternative.size() - 1 - suffix] == first[first.size() - 1 - suffix];
           })) {
      ++suffix;
    }
    for (std::size_t i = 0; i < prefix; ++i) add(first.substr(i, 1));
    if (!all_have([&](std::string_view alternative) { return alternative == first; })) stop();
    for (std::size_t i = first.size() - suffix; i < first.size(); ++i) add(first.substr(i, 1));
    whole = false;
  }
  // A repeat after the last character: "+" keeps it (it occurs at least
  // once), the others may leave it out.
  void repeat(bool at_least_once) {
    if (last_atom != npos && !at_least_once) run.resize(last_atom);
    stop();
  }
};

// Bytes of source and prose text, the most common first (roughly, as counted
// over code and English); any byte not listed counts as rarer than all.
constexpr std::string_view kCommonFirst =
    " etaoinsrlcdhupmf\n.g(),;=y_b'\"w\t:v/-kx{}<>[]0123456789TSAEICRNOLPDMjqzFBHUWGVKYJQXZ*&|!#+@%$?^~\\`";

constexpr std::size_t kMissesBeforeMemmem = 32;

constexpr std::array<int, 256> kCommonness = [] {
  std::array<int, 256> table{};
  for (std::size_t i = 0; i < kCommonFirst.size(); ++i)
    table[static_cast<unsigned char>(kCommonFirst[i])] = static_cast<int>(kCommonFirst.size() - i);
  return table;
}();

int commonness(char c) { return kCommonness[static_cast<unsigned char>(c)]; }

// The positions in `text` of its two least common bytes (the same one
// twice for a single byte); when case is ignored both cases of a letter are
// looked for, so both count.
std::pair<std::size_t, std::size_t> rarest_bytes(std::string_view text, bool caseless) {
  const auto count_at = [&](std::size_t i) {
    int count = commonness(text[i]);
    if (caseless && text::ascii_upper(text[i]) != text[i]) count += commonness(text::ascii_upper(text[i]));
    return count;
  };
  std::size_t first = 0;
  for (std::size_t i = 1; i < text.size(); ++i)
    if (count_at(i) < count_at(first)) first = i;
  std::size_t second = first;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == first || text[i] == text[first]) continue;
    if (second == first || count_at(i) < count_at(second)) second = i;
  }
  return {first, second};
}

}  // namespace

std::optional<RequiredLiteral> required_literal(std::string_view pattern) {
  Runs runs;
  if (pattern.starts_with("(?i)")) {
    runs.caseless = true;
    pattern.remove_prefix(4);
  }
  int depth = 0;
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const char c = pattern[pos];
    if (c == '\\') {
      if (pos + 1 >= pattern.size()) return std::nullopt;
      const char next = pattern[pos + 1];
      if (static_cast<unsigned char>(next) >= 0x80 || next == 'Q') return std::nullopt;
      if (!is_ascii_alnum(next)) {
        if (depth == 0) runs.add(pattern.substr(pos + 1, 1));
        pos += 2;
      } else if (next == 'c') {  // "\cX": a control character
        if (depth == 0) runs.stop();
        pos += 3;
      } else if (depth > 0) {
        pos += 2;
      } else if (kOneLetterEscapes.find(next) != npos) {
        runs.stop();
        pos += 2;
      } else if (next == 'p' || next == 'P') {
        runs.stop();
        pos += 2;
        if (pos < pattern.size() && pattern[pos] == '{') {
          const std::size_t close = pattern.find('}', pos);
          if (close == npos) return std::nullopt;
          pos = close + 1;
        } else {
          ++pos;
        }
      } else {
        return std::nullopt;  // numbered and named references, code points, …
      }
      continue;
    }
    if (c == '[') {
      const std::size_t end = class_end(pattern, pos);
      if (end == npos) return std::nullopt;
      if (depth == 0) runs.stop();
      pos = end;
      continue;
    }
    if (c == '(' && depth == 0) {
      if (auto group = literal_alternation(pattern, pos)) {
        runs.alternation(group->first);
        pos = group->second;
        continue;
      }
    }
    if (c == '(') {
      if (!plain_group(pattern, pos)) return std::nullopt;
      if (depth == 0) runs.stop();
      ++depth;
      pos += pattern.substr(pos + 1).starts_with('?') ? 2 : 1;
      continue;
    }
    if (c == ')') {
      if (depth == 0) return std::nullopt;
      --depth;
      ++pos;
      continue;
    }
    if (depth > 0) {
      ++pos;
      continue;
    }
    if (c == '|') return std::nullopt;
    const std::size_t counted = c == '{' ? repeat_length(pattern, pos) : 0;
    if (c == '?' || c == '*' || c == '+' || counted > 0) {
      runs.repeat(c == '+');
      pos += counted > 0 ? counted : 1;
      if (pos < pattern.size() && (pattern[pos] == '?' || pattern[pos] == '+')) ++pos;  // lazy, possessive
      continue;
    }
    if (c == '.' || c == '^' || c == '$') {
      runs.stop();
      ++pos;
      continue;
    }
    std::size_t length = utf8::first_chars(pattern.substr(pos), 1).size();
    if (length == 0) length = 1;
    const std::string_view atom = pattern.substr(pos, length);
    if (atom == "\xEF\xBF\xBD" || !utf8::is_valid(atom)) {
      runs.stop();
    } else {
      runs.add(atom);
    }
    pos += length;
  }
  if (depth != 0) return std::nullopt;
  runs.end();
  if (runs.all.empty()) return std::nullopt;
  // The longest run is looked for in the file; the others are checked on
  // the lines it leads to.
  const auto longest = std::max_element(runs.all.begin(), runs.all.end(),
                                        [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  RequiredLiteral literal{std::move(*longest), runs.caseless, {}};
  // A line holding the text holds a match when the pattern is that text and
  // nothing else, unless it spans lines (a line is matched without its end).
  literal.whole = runs.whole && runs.all.size() == 1 && literal.text.find_first_of("\r\n") == npos;
  runs.all.erase(longest);
  for (std::string& other : runs.all) {
    if (std::find(literal.others.begin(), literal.others.end(), other) == literal.others.end() &&
        literal.text.find(other) == npos)
      literal.others.push_back(std::move(other));
  }
  return literal;
}

namespace {

// The first start at or after `from` where `text` lies in `bytes` (ASCII
// letters compared without case when `caseless`; `text` is then lower-case).
std::size_t find_text(std::string_view bytes, std::string_view text, bool caseless, std::size_t from) {
  if (text.empty() || from > bytes.size() || bytes.size() - from < text.size()) return npos;
  const std::size_t last_start = bytes.size() - text.size();
  const auto equal_at = [&](std::size_t start) {
    if (!caseless) return std::memcmp(bytes.data() + start, text.data(), text.size()) == 0;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text::ascii_lower(bytes[start + i]) != text[i]) return false;
    return true;
  };
  // Candidates are the starts where the literal's two least common bytes
  // both sit at their places (either case of a letter when case is ignored:
  // a lower-case letter and its capital differ only in 0x20), sixteen starts
  // at a time; each is then compared whole.
  const auto [first, second] = rarest_bytes(text, caseless);
  const auto fold_of = [&](std::size_t at) -> unsigned char {
    return caseless && text[at] >= 'a' && text[at] <= 'z' ? 0x20 : 0x00;
  };
  const unsigned char fold1 = fold_of(first), fold2 = fold_of(second);
  const auto byte_at = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const auto candidate = [&](std::size_t start) {
    return (byte_at(start + first) | fold1) == static_cast<unsigned char>(text[first]) &&
           (byte_at(start + second) | fold2) == static_cast<unsigned char>(text[second]);
  };
  // Text full of the two bytes (a run of one letter, say) would cost a whole
  // comparison per byte: case-sensitive, memmem's scan stays linear there.
  std::size_t misses = 0;
  const auto by_memmem = [&](std::size_t start) -> std::size_t {
    const void* at = ::memmem(bytes.data() + start, bytes.size() - start, text.data(), text.size());
    return at == nullptr ? npos : static_cast<const char*>(at) - bytes.data();
  };
  std::size_t start = from;
#if defined(__SSE2__)
  const std::size_t reach = std::max(first, second) + 16;  // bytes read past a block's first start
  const __m128i fold1s = _mm_set1_epi8(static_cast<char>(fold1));
  const __m128i fold2s = _mm_set1_epi8(static_cast<char>(fold2));
  const __m128i want1 = _mm_set1_epi8(text[first]);
  const __m128i want2 = _mm_set1_epi8(text[second]);
  for (; start + reach <= bytes.size() && start + 15 <= last_start; start += 16) {
    const auto load = [&](std::size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + start + at));
    };
    const __m128i hit1 = _mm_cmpeq_epi8(_mm_or_si128(load(first), fold1s), want1);
    const __m128i hit2 = _mm_cmpeq_epi8(_mm_or_si128(load(second), fold2s), want2);
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(hit1, hit2))); mask != 0;
         mask &= mask - 1) {
      const std::size_t at = start + static_cast<std::size_t>(__builtin_ctz(mask));
      if (equal_at(at)) return at;
      if (!caseless && ++misses > kMissesBeforeMemmem) return by_memmem(at + 1);
    }
  }
#endif
  for (; start <= last_start; ++start) {
    if (!candidate(start)) continue;
    if (equal_at(start)) return start;
    if (!caseless && ++misses > kMissesBeforeMemmem) return by_memmem(start + 1);
  }
  return npos;
}

}  // namespace

std::size_t find_literal(std::string_view bytes, const RequiredLiteral& literal, std::size_t from) {
  return find_text(bytes, literal.text, literal.caseless, from);
}

bool holds_others(std::string_view line, const RequiredLiteral& literal) {
  for (const std::string& other : literal.others) {
    if (find_text(line, other, literal.caseless, 0) == npos) return false;
  }
  return true;
}

}  // namespace orvane::agent
