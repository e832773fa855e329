// What a failed model call left behind, turned into decisions: a readable
// message out of an error body, the wait a server asks for, whether another
// attempt is worth it, and whether the request was too long for the model.
// All four read only their arguments and never fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/http.h"

namespace orvane::agent {

// One message out of an error body shaped like
// {"error": {"message": ..., "metadata": {"raw": ...}}}: the message, joined
// by ": " with the provider's own detail when raw adds one (at most 300
// characters of it). A body that is not such JSON answers its first 300
// characters.
std::string error_message(std::string_view body);

// The wait asked for by "retry-after-ms" (milliseconds) or else by
// "retry-after" (seconds, with a fraction); nothing for a missing, negative,
// non-numeric or date value. Waits beyond what a duration holds (infinity
// included) answer the longest duration.
std::optional<std::chrono::nanoseconds> retry_after(const http::Headers& headers);

// Whether a failed call (status 0: no HTTP status) is worth another attempt:
// never for quota, billing and over-long requests; always for 408, 409, 425,
// 429, 0 and 5xx; otherwise when the message says the failure is passing.
bool retryable(std::uint16_t status, std::string_view message);

// A 400, 413 or 422 whose message speaks of the context, tokens or length.
bool looks_like_overflow(std::uint16_t status, std::string_view message);

// `text` in full Unicode lower case, the way failure messages are matched
// against phrases.
std::string lower_case(std::string_view text);

}  // namespace orvane::agent
