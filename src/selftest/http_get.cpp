/*
 * Fetches a page over a bare socket and hands back the response unparsed. http_get splits an
 * address into the parts get_raw needs, and until repeats http_get until a text turns up. Errors
 * pass up as results as far as until, which takes them as "not yet", so it can be called before
 * the server listens.
 */
#include "selftest/http_get.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "util/fd.h"
#include "util/socket.h"
#include "util/url.h"
#include "util/utf8.h"

namespace orvane::selftest {

namespace {

using Clock = std::chrono::steady_clock;

// Call it straight after the failed call, before another one overwrites errno.
std::string errno_text() { return std::strerror(errno); }

}  // namespace

Result<std::string> get_raw(const std::string& host, std::uint16_t port, std::string_view target,
                            std::string_view host_header, std::chrono::milliseconds read_limit,
                            std::chrono::milliseconds connect_limit) {
  Fd connection = TRY(socket::connect_tcp_each(host, port, connect_limit));
  timeval limit{};
  // The limit is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. A limit
  // of 0 would mean waiting without end.
  limit.tv_sec = static_cast<time_t>(read_limit.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((read_limit.count() % 1000) * 1000);
  if (::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
    return fail("set read limit: " + errno_text());
  // "Connection: close" makes the server end the stream after its answer, which is how the read
  // loop knows it is complete.
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", target, host_header);
  for (std::string_view rest = request; !rest.empty();) {
    // MSG_NOSIGNAL turns a connection closed by the server into an error instead of a SIGPIPE that
    // would end the process. A send may take part of the text, so the loop goes on with the rest.
    const ssize_t sent = ::send(connection.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return fail("write: " + errno_text());
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < kResponseLimit) {
    const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // A time-out lands here as well, and what was read before it is dropped.
    if (got < 0) return fail("read: " + errno_text());
    if (got == 0) break;
    bytes.append(buffer, std::min(static_cast<std::size_t>(got), kResponseLimit - bytes.size()));
  }
  return utf8::decode_lossy(bytes);
}

Result<std::string> http_get(std::string_view address) {
  const url::Url parsed = TRY(url::parse(address));
  // A URL writes an IPv6 host as "[::1]", while connecting needs "::1".
  std::string host = parsed.host.value_or("");
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(0, 1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
  if (!parsed.host) host = "127.0.0.1";
  const std::uint16_t port = parsed.effective_port().value_or(80);
  return get_raw(host, port, parsed.path_and_query(), fmt::format("{}:{}", host, port), std::chrono::seconds(120),
                 std::chrono::seconds(120));
}

bool until(std::string_view url, std::string_view expected, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  while (true) {
    // The limit is tested after each request, so at least one is made. One slow request can
    // overrun `limit`, as http_get has its own, longer waits.
    if (http_get(url).value_or("").find(expected) != std::string::npos) return true;
    if (Clock::now() - start > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

}  // namespace orvane::selftest
