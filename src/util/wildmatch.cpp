/*
 * Decides a match by filling a table of pattern suffixes against path suffixes, from the ends back
 * to the full strings. A row depends on rows further down the pattern and, for stars, on later
 * columns of itself, so both loops over stars and the outer loop run backwards. read_class turns a
 * bracket class into a set of bytes once per row, and the row then only tests membership. Nothing
 * recurses or backtracks, which bounds the work even for patterns with many stars.
 */
#include "util/wildmatch.h"

#include <bitset>
#include <cctype>
#include <optional>
#include <vector>

namespace orvane::wildmatch {
namespace {

// The cast matters: std::tolower is undefined for negative values, which a plain char above 0x7F
// can have.
char folded(char c, bool fold_case) {
  return fold_case ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
}

bool in_named_class(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

// A class "[...]" starting at `at`: where it ends (past its "]") and the
// characters it holds; nullopt when it never closes.
struct Class {
  std::size_t end;
  std::bitset<256> holds;
};
std::optional<Class> read_class(std::string_view pattern, std::size_t at, bool fold_case) {
  std::size_t i = at + 1;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  Class read{0, {}};
  for (bool first = true;; first = false) {
    if (i >= pattern.size()) return std::nullopt;
    char low = pattern[i];
    // A "]" in first place, also after a negation, is an ordinary member: "[]a]" holds "]" and
    // "a".
    if (low == ']' && !first) break;
    if (low == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      const std::size_t close = pattern.find(":]", i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view name = pattern.substr(i + 2, close - i - 2);
      for (int c = 0; c < 256; ++c) {
        const bool upper_folded = fold_case && name == "upper" && std::islower(c);
        if (in_named_class(name, static_cast<unsigned char>(c)) || upper_folded) read.holds.set(c);
      }
      i = close + 2;
      continue;
    }
    if (low == '\\') {
      if (++i >= pattern.size()) return std::nullopt;
      low = pattern[i];
    }
    ++i;
    char high = low;
    // A "-" right before the closing "]" is no range, so "[a-]" holds "a" and "-".
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      high = pattern[i + 1];
      i += 2;
      if (high == '\\') {
        if (i >= pattern.size()) return std::nullopt;
        high = pattern[i++];
      }
    }
    // Counting in an int over unsigned values lets a range reach 255 and still end.
    for (int c = static_cast<unsigned char>(low); c <= static_cast<unsigned char>(high); ++c) {
      read.holds.set(c);
      if (fold_case) {
        read.holds.set(static_cast<unsigned char>(std::tolower(c)));
        read.holds.set(static_cast<unsigned char>(std::toupper(c)));
      }
    }
  }
  if (negated) read.holds.flip();
  // Clearing "/" must follow the flip, or "[!a]" would match it.
  read.holds.reset('/');
  read.end = i + 1;
  return read;
}

}  // namespace

bool matches(std::string_view pattern, std::string_view path, bool fold_case) {
  if (pattern.size() > kLongestPattern || path.size() > kLongestPath) return false;
  const std::size_t p_end = pattern.size();
  const std::size_t t_end = path.size();
  const std::size_t width = t_end + 1;
  // at[p * width + t]: whether pattern[p..] matches path[t..], filled from
  // the ends back, so no pattern costs more than its length times the path's.
  std::vector<bool> at((p_end + 1) * width, false);
  std::vector<bool> across(width, false);  // for a "**/": a run ending in "/" then the rest
  at[p_end * width + t_end] = true;
  for (std::size_t p = p_end; p-- > 0;) {
    const char c = pattern[p];
    const std::size_t row = p * width;
    if (c == '*') {
      // Takes the whole run of stars at once; the rows of its later stars are skipped over by the
      // first one.
      std::size_t q = p;
      while (q < p_end && pattern[q] == '*') ++q;
      const bool doubled = q - p >= 2;
      const bool starts = p == 0 || pattern[p - 1] == '/';
      if (doubled && starts && q == p_end) {
        for (std::size_t t = 0; t <= t_end; ++t) at[row + t] = true;
        continue;
      }
      if (doubled && starts && pattern[q] == '/') {
        // "**/": no folders, or any run ending in "/", then what follows.
        const std::size_t next = (q + 1) * width;
        across[t_end] = false;
        for (std::size_t t = t_end; t-- > 0;) across[t] = (path[t] == '/' && at[next + t + 1]) || across[t + 1];
        for (std::size_t t = 0; t <= t_end; ++t) at[row + t] = at[next + t] || across[t];
        continue;
      }
      // One star, or a "**" that is not a folder's whole name: within a name.
      const std::size_t rest = q * width;
      at[row + t_end] = at[rest + t_end];
      // Either the star stops here and the rest must match, or it takes one character other than
      // "/" and stays in this row.
      for (std::size_t t = t_end; t-- > 0;) at[row + t] = at[rest + t] || (path[t] != '/' && at[row + t + 1]);
      continue;
    }
    const std::optional<Class> found = c == '[' ? read_class(pattern, p, fold_case) : std::nullopt;
    // The last column stays false, because these pattern pieces each need a character to consume.
    for (std::size_t t = 0; t < t_end; ++t) {
      const char x = path[t];
      if (c == '?') {
        at[row + t] = x != '/' && at[row + width + t + 1];
      } else if (c == '[') {
        // An unclosed class leaves its whole row false; otherwise matching goes on past the "]".
        at[row + t] = found && found->holds.test(static_cast<unsigned char>(x)) && at[found->end * width + t + 1];
      } else if (c == '\\') {
        at[row + t] = p + 1 < p_end && folded(pattern[p + 1], fold_case) == folded(x, fold_case) &&
                      at[(p + 2) * width + t + 1];
      } else {
        at[row + t] = folded(c, fold_case) == folded(x, fold_case) && at[row + width + t + 1];
      }
    }
  }
  return at[0];
}

}  // namespace orvane::wildmatch
