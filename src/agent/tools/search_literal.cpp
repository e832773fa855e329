#include "agent/tools/search_literal.h"

#include <cstring>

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

// Literal runs at the top level of the pattern, the longest kept.
struct Runs {
  bool caseless = false;
  std::string best;
  std::string run;
  std::size_t last_atom = npos;  // where the run's last character starts, while it was the last thing read

  void end() {
    if (run.size() > best.size()) best = run;
    run.clear();
    last_atom = npos;
  }
  void add(std::string_view atom) {
    if (caseless && (atom.size() != 1 || static_cast<unsigned char>(atom[0]) >= 0x80 ||
                     text::ascii_lower(atom[0]) == 'k' || text::ascii_lower(atom[0]) == 's')) {
      end();
      return;
    }
    last_atom = run.size();
    if (caseless) {
      run += text::ascii_lower(atom[0]);
    } else {
      run += atom;
    }
  }
  // A repeat after the last character: "+" keeps it (it occurs at least
  // once), the others may leave it out.
  void repeat(bool at_least_once) {
    if (last_atom != npos && !at_least_once) run.resize(last_atom);
    end();
  }
};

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
        if (depth == 0) runs.end();
        pos += 3;
      } else if (depth > 0) {
        pos += 2;
      } else if (kOneLetterEscapes.find(next) != npos) {
        runs.end();
        pos += 2;
      } else if (next == 'p' || next == 'P') {
        runs.end();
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
      if (depth == 0) runs.end();
      pos = end;
      continue;
    }
    if (c == '(') {
      if (!plain_group(pattern, pos)) return std::nullopt;
      if (depth == 0) runs.end();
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
      runs.end();
      ++pos;
      continue;
    }
    std::size_t length = utf8::first_chars(pattern.substr(pos), 1).size();
    if (length == 0) length = 1;
    const std::string_view atom = pattern.substr(pos, length);
    if (atom == "\xEF\xBF\xBD" || !utf8::is_valid(atom)) {
      runs.end();
    } else {
      runs.add(atom);
    }
    pos += length;
  }
  if (depth != 0) return std::nullopt;
  runs.end();
  if (runs.best.empty()) return std::nullopt;
  return RequiredLiteral{std::move(runs.best), runs.caseless};
}

std::size_t find_literal(std::string_view bytes, const RequiredLiteral& literal, std::size_t from) {
  const std::string_view text = literal.text;
  if (text.empty() || from > bytes.size() || bytes.size() - from < text.size()) return npos;
  if (!literal.caseless) {
    const void* at = ::memmem(bytes.data() + from, bytes.size() - from, text.data(), text.size());
    return at == nullptr ? npos : static_cast<const char*>(at) - bytes.data();
  }
  // Either case of the first character by memchr, each side's next
  // occurrence remembered so that neither is scanned twice.
  const char lower = text[0];
  const char upper = text::ascii_upper(lower);
  const std::size_t last_start = bytes.size() - text.size();
  const auto next_of = [&](char c, std::size_t at) -> std::size_t {
    if (at > last_start) return npos;
    const void* found = std::memchr(bytes.data() + at, c, last_start + 1 - at);
    return found == nullptr ? npos : static_cast<const char*>(found) - bytes.data();
  };
  std::size_t next_lower = next_of(lower, from);
  std::size_t next_upper = upper == lower ? npos : next_of(upper, from);
  while (next_lower != npos || next_upper != npos) {
    const std::size_t at = std::min(next_lower, next_upper);
    bool equal = true;
    for (std::size_t i = 1; i < text.size() && equal; ++i) equal = text::ascii_lower(bytes[at + i]) == text[i];
    if (equal) return at;
    if (at == next_lower) next_lower = next_of(lower, at + 1);
    if (at == next_upper) next_upper = next_of(upper, at + 1);
  }
  return npos;
}

}  // namespace orvane::agent
