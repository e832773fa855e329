// Error texts of failed model calls, the asked-for wait, and which failures
// are retried or count as a request too long for the model.
#include <gtest/gtest.h>

#include <optional>

#include "agent/model/errors.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Puts tables of literal inputs through four functions that interpret a failed model call:
// error_message picks the text to show, retry_after reads the wait from the headers, and retryable
// and looks_like_overflow classify a status together with its message. The tests share no state
// and need no server. The helpers repeat and provider_error build long and nested bodies for the
// first table. A failed row is reported by its name or its inputs, and the remaining rows still
// run.
std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Wraps raw the way a relaying provider does, below error.metadata. Taking json lets a case pass
// either a text, which may itself hold JSON, or an object, which is ignored as detail.
std::string provider_error(const json& raw) {
  json body = {{"error", {{"message", "Provider returned error"}, {"metadata", {{"raw", raw}}}}}};
  return body.dump();
}

TEST(ErrorMessage, Table) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // Each of these characters takes 3 bytes in UTF-8, so the text has 1200 bytes. The expected 300
  // characters are 900 bytes; a cut at 300 bytes would leave only 100 characters.
  const std::string korean_400 = repeat("가", 400);
  const std::string html = "<html><body>" + repeat("x", 500) + "</body></html>";
  // The limit of 300 applies to a body shown as it is and to raw detail that is not JSON, but not
  // to error.message, which keeps all 500 characters. Detail is joined after a colon unless it is
  // blank or, once trimmed, equal to the message. When error.message is missing or not a text, the
  // whole body is the answer.
  const Case cases[] = {
      {"plain text", "Bad Gateway", "Bad Gateway"},
      {"empty body", "", ""},
      {"html is cut to 300 characters", html, html.substr(0, 300)},
      {"Korean text is cut by characters", korean_400, repeat("가", 300)},
      {"provider detail joined",
       provider_error("{\"error\":{\"message\":\"model overloaded\"}}"),
       "Provider returned error: model overloaded"},
      {"detail from a top-level message", provider_error("{\"message\":\"upstream says no\"}"),
       "Provider returned error: upstream says no"},
      {"JSON raw without a message is used whole", provider_error("{\"code\":5}"),
       "Provider returned error: {\"code\":5}"},
      {"raw that is a JSON number", provider_error("42"), "Provider returned error: 42"},
      {"raw equal to the message adds nothing", provider_error("Provider returned error"),
       "Provider returned error"},
      {"raw equal after trimming adds nothing", provider_error(" \n Provider returned error\t"),
       "Provider returned error"},
      {"white-space raw adds nothing", provider_error(" \n\t\u3000 "), "Provider returned error"},
      {"detail is trimmed", provider_error("{\"error\":{\"message\":\"  busy \\n\"}}"),
       "Provider returned error: busy"},
      {"raw that is not JSON is cut to 300 characters", provider_error(korean_400),
       "Provider returned error: " + repeat("가", 300)},
      {"raw not a text", provider_error(json::object({{"a", 1}})), "Provider returned error"},
      {"no metadata", "{\"error\":{\"message\":\"Rate limit exceeded\"}}", "Rate limit exceeded"},
      {"message never shortened", json({{"error", {{"message", repeat("m", 500)}}}}).dump(), repeat("m", 500)},
      {"message not a text", "{\"error\":{\"message\":42}}", "{\"error\":{\"message\":42}}"},
      {"no error member", "{\"detail\":\"nope\"}", "{\"detail\":\"nope\"}"},
      {"error is a text", "{\"error\":\"bad\"}", "{\"error\":\"bad\"}"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(agent::error_message(item.body), item.expected) << item.name;
  }
}

TEST(RetryAfter, Table) {
  struct Case {
    const char* name;
    http::Headers headers;
    // Empty means that the headers name no usable wait, which differs from a wait of zero.
    // Literals such as 1500ms convert exactly, here to 1500000000 nanoseconds.
    std::optional<std::chrono::nanoseconds> expected;
  };
  // Waits too large for the type, and infinite ones, are held at this value, since converting them
  // directly would overflow.
  constexpr auto kLongest = std::chrono::nanoseconds::max();
  // The millisecond header is tried first, and an unusable value there falls back to retry-after:
  // "-5" with "3" gives 3s. Milliseconds lose their fraction, so "2.9" gives 2ms, while seconds
  // keep theirs down to the nanosecond. Decimal forms such as ".5", "5." and "1.5E-3" are read;
  // hex, inner blanks and dates are not.
  const Case cases[] = {
      {"no headers", {}, std::nullopt},
      {"milliseconds", {{"retry-after-ms", "1500"}}, 1500ms},
      {"milliseconds win", {{"retry-after", "10"}, {"retry-after-ms", "1500"}}, 1500ms},
      {"milliseconds truncated", {{"retry-after-ms", "2.9"}}, 2ms},
      {"milliseconds zero", {{"retry-after-ms", "0"}}, 0ms},
      {"milliseconds trimmed", {{"retry-after-ms", " \t100 "}}, 100ms},
      {"milliseconds not a number fall back", {{"retry-after-ms", "soon"}, {"retry-after", "2"}}, 2s},
      {"negative milliseconds fall back", {{"retry-after-ms", "-5"}, {"retry-after", "3"}}, 3s},
      {"NaN milliseconds fall back", {{"retry-after-ms", "NaN"}, {"retry-after", "1"}}, 1s},
      {"infinite milliseconds", {{"retry-after-ms", "inf"}}, kLongest},
      {"milliseconds not visible ASCII fall back", {{"retry-after-ms", "1\xC3\xA9"}, {"retry-after", "4"}}, 4s},
      {"seconds", {{"retry-after", "120"}}, 120s},
      {"fraction of seconds", {{"retry-after", "0.25"}}, 250ms},
      {"nanosecond precision", {{"retry-after", "1.000000001"}}, 1000000001ns},
      {"exponent", {{"retry-after", "1e2"}}, 100s},
      {"negative exponent", {{"retry-after", "1.5E-3"}}, 1500us},
      {"leading point", {{"retry-after", ".5"}}, 500ms},
      {"trailing point", {{"retry-after", "5."}}, 5s},
      {"plus sign", {{"retry-after", "+3"}}, 3s},
      {"name in any case", {{"Retry-After", "7"}}, 7s},
      {"HTTP date", {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, std::nullopt},
      {"negative seconds", {{"retry-after", "-1"}}, std::nullopt},
      {"NaN seconds", {{"retry-after", "nan"}}, std::nullopt},
      {"infinite seconds", {{"retry-after", "Infinity"}}, kLongest},
      {"seconds out of double range", {{"retry-after", "1e400"}}, kLongest},
      {"seconds beyond a duration", {{"retry-after", "123456789012345678901234567890"}}, kLongest},
      {"hex is not a number", {{"retry-after", "0x10"}}, std::nullopt},
      {"inner blank", {{"retry-after", "1 2"}}, std::nullopt},
      {"lone point", {{"retry-after", "."}}, std::nullopt},
      {"exponent without digits", {{"retry-after", "1e"}}, std::nullopt},
      {"empty", {{"retry-after", ""}}, std::nullopt},
      {"control character", {{"retry-after", "1\x01"}}, std::nullopt},
  };
  for (const Case& item : cases) {
    auto answer = agent::retry_after(item.headers);
    EXPECT_EQ(answer.has_value(), item.expected.has_value()) << item.name;
    // A failed EXPECT doesn't leave the loop, so both sides are checked again before either is
    // dereferenced.
    if (answer && item.expected) {
      EXPECT_EQ(answer->count(), item.expected->count()) << item.name;
    }
  }
}

TEST(Retryable, Table) {
  struct Case {
    // Status 0 stands for a failure without an HTTP reply, such as a reset connection.
    std::uint16_t status;
    const char* message;
    bool expected;
  };
  // Words in the message can overrule the status both ways. A 503 is retried when its message is
  // empty but not with "insufficient funds", and a 404 is refused when empty but retried with
  // "timeout". Quota wording even stops a 429. The rows 599 and 600 mark the upper end of the
  // server errors.
  const Case cases[] = {
      {429, "You exceeded your current quota", false},
      {429, "", true},
      {400, "This model's maximum context length is 8192 tokens", false},
      {400, "Please try again", true},
      {400, "bad request", false},
      {503, "", true},
      {503, "insufficient funds", false},
      {503, "Billing issue", false},
      {503, "PAYMENT required", false},
      {503, "no credit left", false},
      {500, "internal", true},
      {599, "", true},
      {600, "", false},
      {408, "", true},
      {409, "", true},
      {425, "", true},
      {0, "connection reset by peer", true},
      {0, "quota", false},
      {401, "unauthorized", false},
      {404, "", false},
      {404, "Service Unavailable", true},
      {404, "rate-limit hit", true},
      {404, "RATE LIMIT", true},
      {404, "Request Timed Out", true},
      {404, "timeout", true},
      {404, "Overloaded", true},
      {404, "temporarily down", true},
      {404, "at capacity", true},
      {413, "Request too large", false},
      {413, "", false},
      // Full Unicode lowercasing: the Kelvin sign lowercases to "k".
      {400, "TO\u212AEN limit", false},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(agent::retryable(item.status, item.message), item.expected)
        << item.status << " \"" << item.message << "\"";
  }
}

TEST(LooksLikeOverflow, Table) {
  struct Case {
    std::uint16_t status;
    const char* message;
    bool expected;
  };
  // The status and the words must both fit: "token" counts at 400 but not at 429, and "too long"
  // counts at 422 but not at status 0. The last row has the Kelvin sign in place of K, so
  // lowercasing ASCII letters alone would miss the word.
  const Case cases[] = {
      {400, "maximum context length exceeded", true},
      {400, "too many TOKENS", true},
      {413, "Payload Too Large", true},
      {422, "input LENGTH", true},
      {422, "prompt is too long", true},
      {400, "maximum", true},
      {400, "bad request", false},
      {500, "context", false},
      {429, "token", false},
      {0, "too long", false},
      {400, "TO\u212AEN", true},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(agent::looks_like_overflow(item.status, item.message), item.expected)
        << item.status << " \"" << item.message << "\"";
  }
}

}  // namespace
}  // namespace orvane
