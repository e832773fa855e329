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
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C;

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
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), kCompileOptions, &error, &offset,
                          nullptr));
  if (code == nullptr) {
    // Offsets are the caller's, not those of the text with the callout.
    if (budgeted && offset >= inserted_at + kStartCallout.size()) offset -= kStartCallout.size();
    return fail(fmt::format("{} at offset {}", error_text(error), offset));
  }
  // The JIT is an accelerator only: a pattern it cannot take runs interpreted.
  const bool jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
  Code quick;
  bool quick_jit = false;
  if (budgeted) {
    quick.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), kCompileOptions, &error,
                              &offset, nullptr));
    quick_jit = quick != nullptr && pcre2_jit_compile(quick.get(), PCRE2_JIT_COMPLETE) == 0;
  }
  return Pattern(std::move(code), jit, std::move(quick), quick_jit);
}

void CodeFree::operator()(pcre2_code* code) const { pcre2_code_free(code); }

namespace {

// A match context with `limits` and, when given, the JIT stack.
pcre2_match_context* limited_context(Limits limits, pcre2_jit_stack* stack) {
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  if (context == nullptr) return nullptr;
  pcre2_set_match_limit(context, limits.match);
  pcre2_set_depth_limit(context, limits.depth);
  pcre2_set_heap_limit(context, limits.heap_kib);
  if (stack != nullptr) pcre2_jit_stack_assign(context, nullptr, stack);
  return context;
}

// Matches through the JIT's own entry when the JIT took the code, past
// pcre2_match's checks of what the contexts already settled.
int match_code(const Code& code, bool jit, std::string_view subject, std::size_t from, pcre2_match_data* data,
               pcre2_match_context* context) {
  const auto match = jit ? pcre2_jit_match : pcre2_match;
  return match(code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), from, 0, data, context);
}

}  // namespace

Matcher::Matcher(const Pattern& pattern, Limits limits, Budget* budget) : pattern_(&pattern), budget_(budget) {
  data_ = pcre2_match_data_create_from_pattern(pattern.code_.get(), nullptr);
  if (pattern.jit_ || pattern.quick_jit_) stack_ = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
  context_ = limited_context(limits, stack_);
  if (context_ != nullptr && budget != nullptr) pcre2_set_callout(context_, budget_callout, budget);
  if (budget != nullptr && pattern.quick_ != nullptr) {
    quick_context_ = limited_context({std::min(limits.match, kQuickMatchLimit), limits.depth, limits.heap_kib}, stack_);
  }
}

Matcher::Matcher(Matcher&& other) noexcept
    : pattern_(other.pattern_),
      budget_(other.budget_),
      data_(other.data_),
      context_(other.context_),
      quick_context_(other.quick_context_),
      stack_(other.stack_) {
  other.data_ = nullptr;
  other.context_ = nullptr;
  other.quick_context_ = nullptr;
  other.stack_ = nullptr;
}

Matcher::~Matcher() {
  if (data_ != nullptr) pcre2_match_data_free(data_);
  if (context_ != nullptr) pcre2_match_context_free(context_);
  if (quick_context_ != nullptr) pcre2_match_context_free(quick_context_);
  if (stack_ != nullptr) pcre2_jit_stack_free(stack_);
}

Result<std::optional<Span>> Matcher::find(std::string_view subject, std::size_t from) {
  if (data_ == nullptr || context_ == nullptr) return fail("match: out of memory");
  if (from > subject.size()) return std::optional<Span>{};
  // The callout at every start position costs more than most start
  // positions do: a short subject is tried without it, its worst cost
  // bounded by its length and the quick limit, as one step of the budget.
  if (quick_context_ != nullptr && subject.size() - from <= kQuickSubject) {
    if (!budget_->step()) return fail("match: search budget spent");
    const int rc = match_code(pattern_->quick_, pattern_->quick_jit_, subject, from, data_, quick_context_);
    if (rc >= 0 || rc == PCRE2_ERROR_NOMATCH) return outcome(rc);
  }
  return outcome(match_code(pattern_->code_, pattern_->jit_, subject, from, data_, context_));
}

Result<std::optional<Span>> Matcher::outcome(int rc) {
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
