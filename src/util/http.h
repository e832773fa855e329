// HTTP client over libcurl easy handles: a request answered whole or streamed
// chunk by chunk, with connect and total limits, an optional low-speed limit
// and a cancel check. Errors are plain texts: "connect: {cause}",
// "timed out", "cancelled", "response too large", "{method} {url}: {cause}".
//
// Connections are kept open after a transfer and reused by later requests to
// the same origin, from any thread (each transfer has its connections to
// itself while it runs); one the server closed meanwhile is replaced without
// the caller noticing, and one whose transfer did not end cleanly (a limit,
// a cancel, a handler's error) is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace orvane::http {

// Header lines in order; names as given when sent, lower-cased when received.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url{};
  Headers headers{};
  std::string body{};  // bytes; sent when not empty or when the method is not GET/HEAD
  std::string user_agent{};
  std::chrono::milliseconds connect_timeout{30'000};
  std::optional<std::chrono::milliseconds> total_timeout{};
  // Abort with "timed out" when fewer than `low_speed_bytes` per second arrive
  // for `low_speed_time`.
  std::optional<std::chrono::seconds> low_speed_time{};
  std::size_t low_speed_bytes = 1;
  // Polled at least every 200 ms while the request runs; true aborts it
  // with "cancelled".
  std::function<bool()> cancelled{};
  bool follow_redirects = false;  // at most 10
};

struct Response {
  int status = 0;
  std::string reason{};  // the server's reason phrase, else the standard one
  Headers headers{};   // names lower-cased, in order received (last response after redirects)
  std::string body{};
  std::string url{};   // the final URL

  // The first value of header `name` (any case), else nullopt.
  std::optional<std::string> header(std::string_view name) const;
  bool ok() const { return status >= 200 && status < 300; }
};

// A request with a JSON body and "Content-Type: application/json".
Request json_request(std::string method, std::string url, const json& body);

struct SendOptions {
  // A longer body fails with "response too large" (at once when the reply
  // states its length); a stated length within it is allocated once.
  std::size_t max_body_bytes = 256 << 20;
};

// Sends `request` and reads the whole response. Any status is a response; only
// transport failures are errors. A header name or value (or the user agent)
// holding a line break is refused: "invalid header \"{name}\"".
Result<Response> send(const Request& request, const SendOptions& options = {});

// Called once with the status and headers (empty body) before any chunk; an
// error stops the transfer and becomes the result.
using HeadHandler = std::function<Status(const Response& head)>;
// Called with each piece of the body as it arrives; an error stops the
// transfer and becomes the result.
using ChunkHandler = std::function<Status(std::string_view chunk)>;

// Sends `request` and hands the body over chunk by chunk. Answers the head
// (status, headers, empty body) when the body ended.
Result<Response> stream(const Request& request, const HeadHandler& on_head, const ChunkHandler& on_chunk);

// The standard reason phrase ("Not Found" for 404), "" for an unknown status.
std::string_view reason_phrase(int status);

// "404 Not Found"; "599 <unknown status code>" for a status without a
// standard phrase.
std::string status_text(int status);

}  // namespace orvane::http
