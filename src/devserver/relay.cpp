/*
 * Serves two AI routes on a loopback port and passes them on to the class server. start_relay
 * gives its listener to a request loop, which asks request_size when enough bytes have arrived and
 * then hands the connection and those bytes to serve_connection. That parses them with
 * read_request, checks the request and streams the upstream answer back through relay. Connections
 * share the key and the settings function, both fixed at the start, while the upstream address and
 * cookies are looked up per request.
 */
#include "devserver/relay.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "agent/session_cookies.h"
#include "home/server.h"
#include "util/http.h"
#include "util/request_server.h"
#include "util/socket.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::devserver {

namespace {

// Writes all of `data` to a socket; a peer that went away is an error, never
// a SIGPIPE.
Status send_all(int connection, std::string_view data) {
  // One send may take just part of the data, so the remainder is offered again until nothing is
  // left.
  while (!data.empty()) {
    const ssize_t sent = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return fail(std::string("write: ") + std::strerror(errno));
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// The key: 16 random bytes as a version-4 UUID in simple form.
std::optional<std::string> make_key() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  // getrandom may be interrupted or give fewer bytes than asked; a key is never made from a partly
  // filled array.
  while (filled < sizeof bytes) {
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  // The high bits of byte 6 become version 4 and the top two bits of byte 8 become the variant 10,
  // the rest staying random: 0xff turns into 0x4f and 0xbf.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string key;
  for (unsigned char byte : bytes) key += fmt::format("{:02x}", byte);
  return key;
}

// When a header is repeated, the first one wins. The pointer leads into `request`, so it lasts
// only while those headers stay unchanged.
const std::string* first_header(const Request& request, std::string_view name) {
  for (const auto& [header, value] : request.headers)
    if (text::ascii_iequals(header, name)) return &value;
  return nullptr;
}

// An optional "+" and decimal digits, without overflow.
std::optional<std::size_t> decimal_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    // Tested before the multiplication, because value * 10 + digit fits exactly when value is at
    // most (SIZE_MAX - digit) / 10; afterwards the wrapped result would look valid.
    if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Compares the whole texts whatever their content, so that the time taken
// tells nothing about how much of the key was right.
bool constant_time_equal(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  // Differing bits pile up here without leaving the loop early; zero at the end means that the
  // bytes all agreed.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < left.size(); ++i)
    difference |= static_cast<unsigned char>(left[i] ^ right[i]);
  return difference == 0;
}

// Visible ASCII, blanks and tabs only: anything else could break our head.
bool plain_header_value(std::string_view text) {
  for (unsigned char c : text)
    if (!((c >= 0x20 && c <= 0x7e) || c == '\t')) return false;
  return true;
}

// Closing with unread input would reset the connection and could take our
// answer with it: the peer is told we are done and what it still sends is
// read away (briefly).
void close_gently(int connection) {
  ::shutdown(connection, SHUT_WR);
  // Draining ends after a second of silence or once kMaxBody bytes are read, whichever comes
  // first.
  timeval limit{1, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char sink[kReadPiece];
  for (std::size_t drained = 0; drained < kMaxBody;) {
    const ssize_t got = ::recv(connection, sink, sizeof sink, 0);
    if (got <= 0) break;
    drained += static_cast<std::size_t>(got);
  }
}

// Used twice: as the request loop's silence limit and as the receive timeout while a task reads
// the connection.
constexpr int kSilenceSeconds = 30;

// Reads the bytes already `received` first (in pieces as asked), then from
// `connection`; -1 gives the end of the data after them.
Reader received_then(std::string_view received, int connection) {
  // The reader shortens its own view as it goes, hence mutable. The view owns nothing, so the
  // received bytes must outlive the reader.
  return [received, connection](char* buffer, std::size_t size) mutable -> Result<std::size_t> {
    if (!received.empty()) {
      const std::size_t given = std::min(size, received.size());
      std::memcpy(buffer, received.data(), given);
      received.remove_prefix(given);
      return given;
    }
    if (connection < 0) return 0;
    while (true) {
      const ssize_t got = ::recv(connection, buffer, size, 0);
      if (got >= 0) return static_cast<std::size_t>(got);
      // A receive timeout also ends up here as an error, so a silent peer ends the read.
      if (errno != EINTR) return fail(std::strerror(errno));
    }
  };
}

// Forwards one request and passes the answer on as it arrives.
void relay(int connection, const std::string& method, const url::Url& target, const std::string& body,
           const std::string& cookies) {
  // Built from scratch: the app's own headers, its Authorization with the relay key among them,
  // are not sent on.
  http::Request request;
  request.method = method;
  request.url = target.serialize();
  if (method == "POST") {
    request.headers.emplace_back("content-type", "application/json");
    request.body = body;
  }
  if (!cookies.empty()) request.headers.emplace_back("cookie", cookies);

  bool head_begun = false;
  auto on_head = [&](const http::Response& head) -> Status {
    const auto upstream_type = head.header("content-type");
    const std::string type =
        upstream_type && plain_header_value(*upstream_type) ? *upstream_type : std::string("application/json");
    // Set before the write, so that a head that fails halfway is not followed by a second one with
    // status 502.
    head_begun = true;
    // The length is unknown while streaming, so no Content-Length is sent and the closing of the
    // connection marks the end of the body.
    return send_all(connection, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nCache-Control: no-cache\r\n"
                                            "Connection: close\r\n\r\n",
                                            head.status, http::reason_phrase(head.status), type));
  };
  auto on_chunk = [&](std::string_view piece) { return send_all(connection, piece); };
  auto sent = http::stream(request, on_head, on_chunk);
  // A body that breaks off ends the answer there; only a missing head is
  // the relay's own answer.
  if (!sent && !head_begun) reply(connection, 502, error_body("Orvane AI unreachable: " + sent.error()));
}

}  // namespace

std::string error_body(std::string_view message) {
  return dump_json(json{{"error", {{"message", std::string(message)}}}});
}

// size() counts bytes, as Content-Length requires, so text outside ASCII is measured correctly.
void reply(int connection, int status, std::string_view json_text) {
  (void)send_all(connection, fmt::format("HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
                                         "Connection: close\r\n\r\n{}",
                                         status, http::reason_phrase(status), json_text.size(), json_text));
}

Result<Request> read_request(const Reader& read) {
  std::string buffer;
  std::size_t head_end = 0;
  char piece[kReadPiece];
  while (true) {
    // The whole buffer is searched each time, since the blank line may be split between two reads.
    head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) break;
    // Checked after the search, so with exactly 65,536 bytes one more piece is still read, and a
    // head that ends within it is accepted.
    if (buffer.size() > kMaxHead) return fail("header too large");
    const std::size_t got = TRY(read(piece, sizeof piece));
    if (got == 0) return fail("closed");
    buffer.append(piece, got);
  }

  Request request;
  // Lossy decoding can change the length of the head, so it works on a copy and head_end remains
  // an offset into `buffer`.
  const std::string head = utf8::decode_lossy(std::string_view(buffer).substr(0, head_end));
  std::string_view rest = head;
  bool first = true;
  while (true) {
    // The last line has no CR LF, as head_end lies before it: substr then takes all that is left
    // and the loop stops below. Later lines without a colon are skipped.
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (first) {
      // "GET /v1/models HTTP/1.1" gives the method "GET" and the target "/v1/models". Without a
      // blank the whole line is the method and the target stays empty, which matches no route.
      const std::size_t blank = line.find(' ');
      request.method = std::string(line.substr(0, blank));
      if (blank != std::string_view::npos) {
        const std::string_view after = line.substr(blank + 1);
        request.target = std::string(after.substr(0, after.find(' ')));
      }
      first = false;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(text::trim(line.substr(0, colon))),
                                   std::string(text::trim(line.substr(colon + 1))));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }

  std::size_t length = 0;
  if (const std::string* declared = first_header(request, "content-length"))
    length = decimal_length(*declared).value_or(0);
  if (length > kMaxBody) return fail("body too large");
  // The read that completed the head may already have brought body bytes; they start after the
  // four bytes of the blank line.
  request.body = buffer.substr(head_end + 4);
  while (request.body.size() < length) {
    const std::size_t got = TRY(read(piece, sizeof piece));
    // An early end is no error: if 100 bytes were declared and 60 came, the body has 60.
    if (got == 0) break;
    request.body.append(piece, got);
  }
  if (request.body.size() > length) request.body.resize(length);
  return request;
}

UpstreamSettings relay_env(const shell::App& app) {
  // The function keeps its own copy of the app, because it is stored and called after relay_env
  // has returned.
  return [app]() -> Result<Upstream> {
    const url::Url server = TRY(url::parse(home::current_server(app)));
    // The final slash matters: joining "models" later replaces what follows the last slash, giving
    // "/api/v1/models", where "/api/v1" would give "/api/models".
    url::Url base = TRY(url::join(server, "/api/v1/"));
    return Upstream{.base = std::move(base), .cookies = agent::session_cookies(app, server)};
  };
}

std::optional<std::size_t> request_size(std::string_view received) {
  const std::size_t head_end = received.find("\r\n\r\n");
  if (head_end == std::string_view::npos) {
    if (received.size() > kMaxHead) return received.size();  // read_request fails on it as it is
    return std::nullopt;
  }
  // Parsed by read_request itself so that both agree on the headers. The slice stops at the blank
  // line, so a declared body merely looks cut short and the headers still come back.
  const auto head = read_request(received_then(received.substr(0, head_end + 4), -1));
  // Calling a refused request complete stops the wait for more bytes; serve_connection then meets
  // the same refusal.
  if (!head) return received.size();
  const std::string* declared = first_header(*head, "content-length");
  const std::size_t length = declared ? decimal_length(*declared).value_or(0) : 0;
  if (length > kMaxBody) return received.size();
  // With head_end at 100 and a declared length of 20, the request takes 124 bytes.
  return head_end + 4 + length;
}

void serve_connection(int connection, const std::string& key, const UpstreamSettings& settings,
                      std::string_view received) {
  const timeval silence{kSilenceSeconds, 0};
  // Set before reading, since a body that is still incomplete is read from the socket and could
  // otherwise block the task without end.
  if (::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &silence, sizeof silence) != 0) return;
  auto request = read_request(received_then(received, connection));
  // An unreadable request gets no answer, and the connection is left to its owner to close.
  if (!request) return;

  // Exact, case-sensitive routes; the query is neither looked at nor sent on.
  const std::string_view path = std::string_view(request->target).substr(0, request->target.find('?'));
  std::string upstream_path;
  if (request->method == "GET" && path == "/v1/models") upstream_path = "models";
  else if (request->method == "POST" && path == "/v1/chat/completions") upstream_path = "chat/completions";
  // The order is route, key, settings: an unknown route answers 404 even without a key, and the
  // cookies are fetched just for requests that passed the key check.
  if (upstream_path.empty()) {
    reply(connection, 404, error_body("not found"));
  } else if (const std::string* authorization = first_header(*request, "authorization");
             !authorization || !constant_time_equal(*authorization, "Bearer " + key)) {
    reply(connection, 401, error_body("bad or missing ORVANE_AI_KEY"));
  } else if (auto upstream = settings(); !upstream) {
    reply(connection, 502, error_body(upstream.error()));
  } else if (auto target = url::join(upstream->base, upstream_path); !target) {
    reply(connection, 502, error_body("bad server address"));
  } else {
    relay(connection, request->method, *target, request->body, upstream->cookies);
  }
  close_gently(connection);
}

std::optional<EnvPairs> start_relay(const shell::App& app) {
  auto listener = socket::listen_loopback(0, socket::kListenQueue);
  if (!listener) return std::nullopt;
  // Port 0 let the system choose, so the real number is asked for here, before the listener is
  // moved into the server.
  auto port = socket::local_port(listener->get());
  if (!port) return std::nullopt;
  auto key = make_key();
  if (!key) return std::nullopt;
  // Shared ownership keeps the settings alive inside the handler after this call returns.
  auto settings = std::make_shared<const UpstreamSettings>(relay_env(app));
  const socket::RequestLimits limits{.silence = std::chrono::seconds(kSilenceSeconds), .read_size = kReadPiece};
  auto served = socket::serve_requests(std::move(*listener), "ai-relay", limits, request_size,
                                       [key = *key, settings](Fd connection, std::string received) {
                                         // The handler owns the Fd, so the descriptor stays open
                                         // until serve_connection is done with it.
                                         serve_connection(connection.get(), key, *settings, received);
                                       });
  if (!served) return std::nullopt;
  return EnvPairs{{"ORVANE_AI_URL", fmt::format("http://127.0.0.1:{}/v1", *port)}, {"ORVANE_AI_KEY", *key}};
}

}  // namespace orvane::devserver
