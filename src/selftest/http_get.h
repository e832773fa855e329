// Plain HTTP/1.1 GET over a TCP socket, as the self-test talks to the servers
// it starts: the request is written by hand and the whole response (status
// line, headers and body) is answered as text, so a check can look at any of
// it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane::selftest {

// A response is read up to this many bytes; the rest is not waited for.
inline constexpr std::size_t kResponseLimit = 16u << 20;

// Connects to `host` (its addresses in turn, `connect_limit` each), sends
// "GET {target} HTTP/1.1\r\nHost: {host_header}\r\nConnection: close\r\n\r\n"
// and reads to the end of the stream, each read waiting at most `read_limit`.
// Invalid UTF-8 becomes U+FFFD. Errors: "connect {host}:{port}: …",
// "set read limit: …", "write: …", "read: …" (a read time-out included).
Result<std::string> get_raw(const std::string& host, std::uint16_t port, std::string_view target,
                            std::string_view host_header, std::chrono::milliseconds read_limit,
                            std::chrono::milliseconds connect_limit);

// GET of `url`: host without "[" and "]" (127.0.0.1 when the URL has none),
// the URL's port or its scheme's or 80, Host "{host}:{port}", 120 s read
// limit. Errors: the URL parser's "invalid URL: …", or get_raw's.
Result<std::string> http_get(std::string_view url);

// Asks `url` every 500 ms until a response (an error counts as "") contains
// `expected`: true then; false once more than `limit` has passed.
bool until(std::string_view url, std::string_view expected,
           std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace orvane::selftest
