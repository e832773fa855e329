// Wall-clock time as the program writes it: UNIX seconds and milliseconds,
// and ISO-8601 UTC text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::walltime {

std::int64_t unix_seconds();
std::int64_t unix_millis();

// "2026-12-14T05:50:53.123Z" for `millis` since the UNIX epoch.
std::string iso8601_utc(std::int64_t millis);
std::string now_iso8601_utc();

// Milliseconds since the epoch of an ISO-8601 / RFC 3339 timestamp with a
// "Z" or "+HH:MM" offset and optional fraction, else nullopt.
std::optional<std::int64_t> parse_iso8601(std::string_view text);

}  // namespace orvane::walltime
