#include "util/regex.h"

#include <time.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

#include <fmt/core.h>

#include "util/utf8.h"

namespace orvane::regex {
namespace {

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer));
}

// Bytes taken by the character (or invalid byte run) at `pos`.
std::size_t unit_length(std::string_view subject, std::size_t pos) {
  const std::size_t length = utf8::first_chars(subject.substr(pos), 1).size();
  return length == 0 ? 1 : length;
}

// Where a callout can go first in `pattern`: after the leading "(*NAME)" and
// "(*NAME=value)" settings, which must open the pattern.
std::size_t after_leading_settings(std::string_view pattern) {
  std::size_t at = 0;
  while (pattern.substr(at).starts_with("(*")) {
    const std::size_t close = pattern.find(')', at);
    if (close == std::string_view::npos) break;
    const std::string_view name = pattern.substr(at + 2, close - at - 2);
    const bool setting = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '=';
    });
    if (!setting) break;
    at = close + 1;
  }
  return at;
}

constexpr std::string_view kStartCallout = "(?C255)";

// Called at every start position of a budgeted pattern: a negative answer
// abandons the match.
int budget_callout(pcre2_callout_block* block, void* data) {
  if (block->callout_number != 255) return 0;
  return static_cast<Budget*>(data)->step() ? 0 : PCRE2_ERROR_CALLOUT;
}

}  // namespace

namespace {

// The monotonic clock at tick resolution (a few milliseconds, never ahead of
// the fine one), in nanoseconds: a read is a load from memory shared with
// the kernel.
std::int64_t coarse_now() {
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

bool Budget::checkpoint() {
  if (steps % 64 == 0 && cancelled && cancelled()) spent = true;
  // One start position can cost up to the per-match limits (tens of
  // milliseconds), so a clock that moved between two reads sends the reads
  // back to every step; most start positions cost nanoseconds, and a clock
  // that stood still lets the next read wait longer.
  if (until_clock == 0) {
    const std::int64_t now = coarse_now();
    if (now >= std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count()) {
      spent = true;
    }
    clock_stride = now == last_read ? std::min(clock_stride * 2, kLongestClockStride) : 1;
    last_read = now;
    until_clock = clock_stride;
  }
  return !spent;
}

Result<Pattern> Pattern::compile(std::string_view pattern, bool budgeted) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  std::string text(pattern);
  // A callout ahead of the pattern runs once per start position tried: the
  // budget's clock, since the per-match limits start again at every one.
  const std::size_t inserted_at = budgeted ? after_leading_settings(pattern) : 0;
  if (budgeted) text.insert(inserted_at, kStartCallout);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C,
                                   &error, &offset, nullptr);
  if (code == nullptr) {
    // Offsets are the caller's, not those of the text with the callout.
    if (budgeted && offset >= inserted_at + kStartCallout.size()) offset -= kStartCallout.size();
    return fail(fmt::format("{} at offset {}", error_text(error), offset));
  }
  // The JIT is an accelerator only: a pattern it cannot take runs interpreted.
  const bool jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  return Pattern(code, jit);
}

Pattern::Pattern(Pattern&& other) noexcept : code_(other.code_), jit_(other.jit_) { other.code_ = nullptr; }

Pattern& Pattern::operator=(Pattern&& other) noexcept {
  if (this != &other) {
    if (code_ != nullptr) pcre2_code_free(code_);
    code_ = other.code_;
    jit_ = other.jit_;
    other.code_ = nullptr;
  }
  return *this;
}

Pattern::~Pattern() {
  if (code_ != nullptr) pcre2_code_free(code_);
}

Matcher::Matcher(const Pattern& pattern, Limits limits, Budget* budget) : pattern_(&pattern) {
  data_ = pcre2_match_data_create_from_pattern(pattern.code_, nullptr);
  context_ = pcre2_match_context_create(nullptr);
  if (context_ != nullptr) {
    if (budget != nullptr) pcre2_set_callout(context_, budget_callout, budget);
    pcre2_set_match_limit(context_, limits.match);
    pcre2_set_depth_limit(context_, limits.depth);
    pcre2_set_heap_limit(context_, limits.heap_kib);
    if (pattern.jit_) {
      stack_ = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
      if (stack_ != nullptr) pcre2_jit_stack_assign(context_, nullptr, stack_);
    }
  }
}

Matcher::Matcher(Matcher&& other) noexcept
    : pattern_(other.pattern_), data_(other.data_), context_(other.context_), stack_(other.stack_) {
  other.data_ = nullptr;
  other.context_ = nullptr;
  other.stack_ = nullptr;
}

Matcher::~Matcher() {
  if (data_ != nullptr) pcre2_match_data_free(data_);
  if (context_ != nullptr) pcre2_match_context_free(context_);
  if (stack_ != nullptr) pcre2_jit_stack_free(stack_);
}

Result<std::optional<Span>> Matcher::find(std::string_view subject, std::size_t from) {
  if (data_ == nullptr || context_ == nullptr) return fail("match: out of memory");
  if (from > subject.size()) return std::optional<Span>{};
  // A pattern the JIT took runs straight through it, past pcre2_match's
  // checks of what the constructor already settled.
  const auto match = pattern_->jit_ ? pcre2_jit_match : pcre2_match;
  const int rc = match(pattern_->code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0,
                       data_, context_);
  if (rc == PCRE2_ERROR_NOMATCH) return std::optional<Span>{};
  if (rc == PCRE2_ERROR_CALLOUT) return fail("match: search budget spent");
  if (rc < 0) return fail("match: " + error_text(rc));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
  // \K in a lookahead can put the start after the end; clamp to an empty span.
  const std::size_t start = ovector[0];
  const std::size_t end = ovector[1] < start ? start : ovector[1];
  return std::optional<Span>(Span{start, end});
}

Result<bool> Matcher::matches(std::string_view subject) {
  auto found = TRY(find(subject, 0));
  return found.has_value();
}

Result<std::string> replace_all(const Pattern& pattern, std::string_view subject,
                                std::string_view replacement, Limits limits) {
  Matcher matcher(pattern, limits);
  std::string out;
  out.reserve(subject.size());
  std::size_t copied = 0;  // subject bytes already in `out`
  std::size_t from = 0;
  while (from <= subject.size()) {
    auto found = TRY(matcher.find(subject, from));
    if (!found) break;
    out.append(subject.substr(copied, found->start - copied));
    out.append(replacement);
    copied = found->end;
    if (found->end > found->start) {
      from = found->end;
    } else {
      // An empty match: step over one character so the scan moves on.
      if (found->end >= subject.size()) break;
      const std::size_t step = unit_length(subject, found->end);
      out.append(subject.substr(found->end, step));
      copied = found->end + step;
      from = copied;
    }
  }
  if (copied < subject.size()) out.append(subject.substr(copied));
  return out;
}

}  // namespace orvane::regex
