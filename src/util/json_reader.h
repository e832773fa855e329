// The one reader of JSON texts that come from files and peers, with the rules
// the strict readers here share: nesting is bounded, a key that one object
// names twice is refused, marked or left to the later value, and what the
// value holds in memory is bounded, as the caller asks. Callers word its refusals in their own messages (util/json.h,
// team/records.cpp); a reader that decodes while it parses
// (deploy/strict_reader.cpp) keeps the same bookkeeping with `Nesting`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvane::json_reader {

// The open containers of a text being read: how many are open at once, and
// which keys each open object has named so far.
class Nesting {
 public:
  explicit Nesting(std::size_t max_depth) : max_depth_(max_depth) {}

  // Opens an object or array; false when more than max_depth would be open.
  bool open();
  // Closes the innermost container. Requires: one is open.
  void close();
  // Records that the innermost open object names `key`; false when it had
  // named it already. Requires: one is open.
  bool name(std::string_view key);
  // Whether the innermost open object has named `key`.
  bool named(std::string_view key) const;

 private:
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::vector<std::set<std::string, std::less<>>> keys_;
};

enum class DuplicateKeys {
  keep_last,  // the later value stands, as plain JSON readers do
  refuse,     // the text is refused
  mark,       // the later value stands and the object gets kDuplicateMark
};

// The key a marked object gets (set to true). A parsed key can never be this
// text: the parser refuses invalid UTF-8, so a reader of records can tell a
// marked object from any the peer sent.
inline constexpr std::string_view kDuplicateMark = "\xff";

struct Rules {
  std::size_t max_depth;  // open objects and arrays at once
  DuplicateKeys duplicates = DuplicateKeys::keep_last;
  // Bytes the built value may hold, counted as it is built (an estimate
  // that is at least what each value, string, container and member takes):
  // a short text of tiny values builds many times its own size, so its
  // length alone bounds nothing.
  std::size_t max_built = SIZE_MAX;
};

enum class Fault {
  syntax,         // detail: the parser's message, or "" when it gave none
  too_deep,       // detail: ""
  duplicate_key,  // detail: the key
  too_large,      // detail: ""; the value would hold more than max_built
};

struct Refusal {
  Fault fault;
  std::string detail;
};

// The value `text` holds (surrounding whitespace allowed, nothing else after
// it), built under `rules`. Never throws. Value is json or ordered_json.
template <typename Value>
std::expected<Value, Refusal> read(std::string_view text, const Rules& rules);

}  // namespace orvane::json_reader
