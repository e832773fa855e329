// The literal text every match of a search pattern contains, read from the
// pattern's own text, so that a search finds the few lines worth matching
// with a plain substring scan instead of running the pattern on every line.
// Conservative: where the pattern uses syntax this reader does not follow
// through, it answers no literal, and every line is matched as before.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::agent {

struct RequiredLiteral {
  std::string text;       // as written; lower-case ASCII when `caseless`
  bool caseless = false;  // compare ASCII letters without regard to case
  // The pattern's other literal runs, each also held by every match, in the
  // same case rule: a line that lacks one need not be matched.
  std::vector<std::string> others;
  // The pattern is this text alone: where a line holds it, the line matches.
  bool whole = false;
};

// The longest run of literal characters that every match of `pattern`
// (compiled as search_files compiles it: UTF and UCP, no other options)
// holds, or nothing. Under a leading "(?i)" only ASCII characters other
// than "k" and "s" qualify: those two also match the Kelvin sign and the long
// s when case is ignored.
// The answer never holds U+FFFD, so a literal found in the decoded text of
// a line is found in its raw bytes too. Never fails; any text is accepted.
std::optional<RequiredLiteral> required_literal(std::string_view pattern);

// The first position at or after `from` where `literal` occurs in `bytes`,
// or npos.
std::size_t find_literal(std::string_view bytes, const RequiredLiteral& literal, std::size_t from);

// Whether `line` holds each of `literal.others`.
bool holds_others(std::string_view line, const RequiredLiteral& literal);

}  // namespace orvane::agent
