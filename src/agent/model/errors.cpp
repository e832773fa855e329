/*
 * Reads the status, headers and body of a failed model call. Bodies are parsed as JSON with the
 * plain text as fallback, wait headers go through a strict number parser and then a capped
 * conversion to nanoseconds, and messages are lower-cased and searched for phrases. retryable asks
 * looks_like_overflow before it looks at the status, so a request that is too long isn't sent
 * again just because its message also sounds passing.
 */
#include "agent/model/errors.h"


#include <array>
#include <clocale>
#include <cmath>
#include <limits>

#include <locale.h>
#include <stdlib.h>

#include <fmt/format.h>

#include "util/json.h"
#include "util/text.h"
#include "util/unicode_case.h"
#include "util/utf8.h"

namespace orvane::agent {
namespace {

constexpr std::size_t kShownCharacters = 300;

std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(utf8::first_chars(text, count));
}

}  // namespace

std::string lower_case(std::string_view text) {
  return text::unicode_lower(text);
}

namespace {

template <std::size_t N>
bool contains_any(std::string_view lowered, const std::array<std::string_view, N>& phrases) {
  // Phrases match anywhere, also inside words: "token" is found in "tokens". The text must already
  // be in lower case, as the phrases are.
  for (std::string_view phrase : phrases) {
    if (lowered.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// A header value of visible ASCII (and tab) only, trimmed; else nothing.
std::optional<std::string_view> visible_value(const http::Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // The first header of this name settles the answer; if its value has a forbidden byte, a later
    // one of the same name isn't tried.
    if (!text::ascii_iequals(key, name)) continue;
    for (unsigned char c : value) {
      if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
    }
    std::string_view text = value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
  }
  return std::nullopt;
}

// A decimal floating-point number: an optional sign, digits with an optional
// fraction (".5" and "5." count) and an optional exponent, or the words
// inf, infinity and nan in any case. Nothing else (no blanks, no hex).
std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    // The sign is taken off here and put back on the result, so the checks below see only the
    // unsigned part.
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (orvane::text::ascii_iequals(text, "inf") || orvane::text::ascii_iequals(text, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (orvane::text::ascii_iequals(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t at = 0;
  auto digits = [&] {
    std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - start;
  };
  std::size_t mantissa = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    mantissa += digits();
  }
  // At least one digit is needed before or after the point: "5." and ".5" pass, "." and "e5"
  // don't.
  if (mantissa == 0) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (digits() == 0) return std::nullopt;
  }
  // Anything left over refuses the whole text: "10 s" stops at the blank and gives nothing, not
  // 10.
  if (at != text.size()) return std::nullopt;
  // The grammar is checked above; strtod_l reads it in the C locale whatever
  // the process locale says, giving infinity or zero out of range.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  // strtod_l needs a terminating zero, which a string_view doesn't promise.
  const std::string copy(text);
  const double value = ::strtod_l(copy.c_str(), nullptr, c_locale);
  return negative ? -value : value;
}

constexpr auto kLongest = std::chrono::nanoseconds::max();

std::chrono::nanoseconds from_milliseconds(double milliseconds) {
  // Truncated to whole milliseconds, held to the largest 64-bit count, then
  // to what a nanosecond count holds.
  constexpr double kMaxMilliseconds = static_cast<double>(kLongest.count()) / 1e6;
  // Written as a negated "less than" so that NaN also lands on the cap. The check must come before
  // the cast, since casting a double beyond the 64-bit range is undefined.
  if (!(milliseconds < kMaxMilliseconds)) return kLongest;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::trunc(milliseconds)));
}

std::chrono::nanoseconds from_seconds(double seconds) {
  constexpr double kMaxSeconds = static_cast<double>(kLongest.count()) / 1e9;
  if (!(seconds < kMaxSeconds)) return kLongest;
  const double whole = std::floor(seconds);
  // The fraction is rounded to nanoseconds: 1.5 gives 1 s plus 500000000 ns. One that rounds up to
  // a full second simply carries over in the sum.
  const auto nanos = static_cast<std::int64_t>(std::llround((seconds - whole) * 1e9));
  const auto total = std::chrono::seconds(static_cast<std::int64_t>(whole)) + std::chrono::nanoseconds(nanos);
  return total < std::chrono::nanoseconds::zero() ? kLongest : total;
}

}  // namespace

std::string error_message(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed) return first_chars(body, kShownCharacters);
  const json* error = member(*parsed, "error");
  const std::string* message = error ? string_member(*error, "message") : nullptr;
  if (!message) return first_chars(body, kShownCharacters);
  const json* metadata = member(*error, "metadata");
  const std::string* raw = metadata ? string_member(*metadata, "raw") : nullptr;
  if (!raw) return *message;

  std::string_view detail = *raw;
  // raw is text that may itself hold JSON. The parsed value lives at function level because detail
  // may point into it until the final format call.
  auto raw_value = parse_json(*raw);
  if (raw_value) {
    const json* inner = member(*raw_value, "error");
    if (const std::string* text = inner ? string_member(*inner, "message") : nullptr) {
      detail = *text;
    } else if (const std::string* text = string_member(*raw_value, "message")) {
      detail = *text;
    }
  }
  // With message "Upstream failed" and raw {"error": {"message": "busy"}} the result is "Upstream
  // failed: busy". Raw text that isn't JSON, or has neither message, is used whole; a detail that
  // is blank or repeats the message adds nothing.
  detail = text::trim(detail);
  if (detail.empty() || detail == *message) return *message;
  return fmt::format("{}: {}", *message, utf8::first_chars(detail, kShownCharacters));
}

std::optional<std::chrono::nanoseconds> retry_after(const http::Headers& headers) {
  if (auto text = visible_value(headers, "retry-after-ms")) {
    auto value = parse_decimal(*text);
    // An unusable millisecond value doesn't end the search; "retry-after" still gets its turn.
    if (value && *value >= 0) return from_milliseconds(*value);
  }
  auto text = visible_value(headers, "retry-after");
  if (!text) return std::nullopt;
  auto value = parse_decimal(*text);
  // The negated comparison also refuses NaN, which parse_decimal returns for "nan".
  if (!value || !(*value >= 0)) return std::nullopt;
  return from_seconds(*value);
}

bool looks_like_overflow(std::uint16_t status, std::string_view message) {
  static constexpr std::array<std::string_view, 6> kPhrases = {
      "context", "token", "too long", "too large", "length", "maximum"};
  // The status is checked first because the phrases are broad: a 429 that speaks of tokens per
  // minute is a rate limit and must stay retryable.
  if (status != 400 && status != 413 && status != 422) return false;
  return contains_any(lower_case(message), kPhrases);
}

bool retryable(std::uint16_t status, std::string_view message) {
  static constexpr std::array<std::string_view, 5> kNever = {
      "quota", "credit", "insufficient", "billing", "payment"};
  static constexpr std::array<std::string_view, 9> kPassing = {
      "overloaded", "try again", "temporarily", "rate limit", "rate-limit",
      "timed out",  "timeout",   "unavailable", "at capacity"};
  const std::string lowered = lower_case(message);
  // These refusals outrank the status, so a 429 that mentions "quota" isn't tried again.
  if (contains_any(lowered, kNever) || looks_like_overflow(status, message)) return false;
  if (status == 408 || status == 409 || status == 425 || status == 429) return true;
  if (status == 0 || (status >= 500 && status <= 599)) return true;
  // Decides for the remaining statuses: a 403 saying "try again" is retried, a plain 403 isn't.
  return contains_any(lowered, kPassing);
}

}  // namespace orvane::agent
