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

struct CodeFree {
  void operator()(pcre2_real_code_8* code) const;
};
using Code = std::unique_ptr<pcre2_real_code_8, CodeFree>;

class Pattern {
 public:
  // Compiles `pattern` with UTF and UCP; "\C" (one byte of a character) is
  // refused. Error: PCRE2's own description of the compile error followed by
  // " at offset {n}". `budgeted` readies the pattern for a Matcher's Budget.
  static Result<Pattern> compile(std::string_view pattern, bool budgeted = false);

 private:
  friend class Matcher;
  Pattern(Code code, bool jit, Code quick, bool quick_jit)
      : code_(std::move(code)), jit_(jit), quick_(std::move(quick)), quick_jit_(quick_jit) {}
  Code code_;
  bool jit_ = false;
  // A budgeted pattern's text without the budget's callout: a short subject
  // is first tried with it under tight limits (see Matcher::find).
  Code quick_;
  bool quick_jit_ = false;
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
  // With a budget, a subject of at most kQuickSubject bytes from `from` is
  // first matched without the per-start callout, as one step of the budget,
  // with at most kQuickMatchLimit steps per start position; only when that
  // attempt hits a limit is it matched again the budgeted way, each start
  // position a step. The answer is the same either way.
  Result<std::optional<Span>> find(std::string_view subject, std::size_t from = 0);

  static constexpr std::size_t kQuickSubject = 1024;
  static constexpr std::uint32_t kQuickMatchLimit = 1000;

  // Whether the pattern matches anywhere in `subject`.
  Result<bool> matches(std::string_view subject);

 private:
  // The answer of a match that returned `rc`.
  Result<std::optional<Span>> outcome(int rc);

  const Pattern* pattern_;
  Budget* budget_ = nullptr;
  pcre2_real_match_data_8* data_ = nullptr;
  pcre2_real_match_context_8* context_ = nullptr;
  pcre2_real_match_context_8* quick_context_ = nullptr;  // with a budget only
  pcre2_real_jit_stack_8* stack_ = nullptr;
};

// `subject` with every non-overlapping match, left to right, replaced by the
// literal `replacement` (no group references). After an empty match the
// scan moves on by one character.
Result<std::string> replace_all(const Pattern& pattern, std::string_view subject,
                                std::string_view replacement, Limits limits = {});

}  // namespace orvane::regex
