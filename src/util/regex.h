// Regular expressions on PCRE2, always Unicode-aware (UTF and UCP: "\b", "\s"
// and "\w" follow Unicode properties). Subjects may hold invalid UTF-8: such
// bytes never match a character. A compiled pattern is immutable and can be
// shared between threads; each thread matches through its own Matcher.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

namespace orvane::regex {

// Bounds for patterns that come from outside, so that no pattern can make a
// match run for ever or eat the memory: a match that needs more fails with
// an error text instead.
struct Limits {
  std::uint32_t match = 10'000'000;   // calls of the internal match function
  std::uint32_t depth = 100'000;      // backtracking depth
  std::uint32_t heap_kib = 65'536;    // heap for backtracking, in KiB

  // No bounds beyond PCRE2's own: for the program's fixed patterns, whose
  // cost is known, so that a large subject never fails them.
  static constexpr Limits none() { return {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}; }
};

// A bound on the whole work of many matches (a search over many lines), on
// top of the per-match Limits: each start position a match tries counts one
// step. The clock is read at every step while steps are slow; while reads a
// stride apart see the clock stand still, the stride doubles, up to
// kLongestClockStride steps, and the first read that sees it move brings it
// back to every step. The cancel poll runs every 64 steps. Once spent, every
// match fails with "match: search budget spent".
struct Budget {
  static constexpr std::uint32_t kLongestClockStride = 16;

  std::chrono::steady_clock::time_point deadline;
  std::function<bool()> cancelled{};  // optional
  std::uint64_t steps = 0;
  bool spent = false;
  // Steps between clock reads, steps left before the next one, and what the
  // last one read (coarse ticks since the clock's epoch).
  std::uint32_t clock_stride = 1;
  std::uint32_t until_clock = 1;
  std::int64_t last_read = -1;

  // Takes one step; false once the budget is spent. Inline, since it runs
  // at every start position: only every 64th step or a clock read goes on.
  bool step() {
    if (spent) return false;
    ++steps;
    if (--until_clock != 0 && steps % 64 != 0) return true;
    return checkpoint();
  }

 private:
  // The cancel poll and the clock read of the step just taken, as due.
  bool checkpoint();
};

// A byte range [start, end) of the subject.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

class Pattern {
 public:
  // Compiles `pattern` with UTF and UCP; "\C" (one byte of a character) is
  // refused. Error: PCRE2's own description of the compile error followed by
  // " at offset {n}". `budgeted` readies the pattern for a Matcher's Budget.
  static Result<Pattern> compile(std::string_view pattern, bool budgeted = false);

  Pattern(Pattern&&) noexcept;
  Pattern& operator=(Pattern&&) noexcept;
  ~Pattern();

 private:
  friend class Matcher;
  explicit Pattern(pcre2_real_code_8* code, bool jit) : code_(code), jit_(jit) {}
  pcre2_real_code_8* code_ = nullptr;
  bool jit_ = false;
};

// The per-thread side of matching: match data, limits and the JIT stack.
// Borrows the pattern, which must outlive it.
class Matcher {
 public:
  // `budget`, when given, must outlive the Matcher and the pattern must have
  // been compiled budgeted.
  explicit Matcher(const Pattern& pattern, Limits limits = {}, Budget* budget = nullptr);
  Matcher(Matcher&&) noexcept;
  Matcher& operator=(Matcher&&) noexcept = delete;
  Matcher(const Matcher&) = delete;
  ~Matcher();

  // The leftmost match that starts at or after byte `from`, or nothing.
  // Error: "match: {PCRE2's description}" (a limit reached, among others).
  Result<std::optional<Span>> find(std::string_view subject, std::size_t from = 0);

  // Whether the pattern matches anywhere in `subject`.
  Result<bool> matches(std::string_view subject);

 private:
  const Pattern* pattern_;
  pcre2_real_match_data_8* data_ = nullptr;
  pcre2_real_match_context_8* context_ = nullptr;
  pcre2_real_jit_stack_8* stack_ = nullptr;
};

// `subject` with every non-overlapping match, left to right, replaced by the
// literal `replacement` (no group references). After an empty match the
// scan moves on by one character.
Result<std::string> replace_all(const Pattern& pattern, std::string_view subject,
                                std::string_view replacement, Limits limits = {});

}  // namespace orvane::regex
