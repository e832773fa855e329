/*
 * Opens, accepts and connects TCP sockets, giving failures as error texts. Both connect calls go
 * through one loop over the resolved addresses and differ only in whether the time limit is shared
 * or per address; probe() uses the per-address form. serve_detached() runs an accept loop on its
 * own thread and hands each connection to a runtime task, going through accept_connection() only
 * when it has a stop token.
 */
#include "util/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "util/url.h"

namespace orvane::socket {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kProbeAttemptLimit{300};

std::string errno_text() { return std::strerror(errno); }

// Connects `fd` (non-blocking) to `address`, waiting until `deadline`.
Status connect_one(int fd, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
  if (::connect(fd, address, length) == 0) return {};
  // An interrupted connect() goes on in the background just as with EINPROGRESS, so both wait
  // below for the outcome instead of calling connect() again.
  if (errno != EINPROGRESS && errno != EINTR) return fail(errno_text());
  while (true) {
    // Worked out anew each round, so interrupted polls cannot stretch the limit. Fractions are cut
    // off: 0.6 ms left counts as 0 and times out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail("timed out");
    pollfd watch{fd, POLLOUT, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(errno_text());
    if (ready == 0) continue;
    // A writable socket only means the attempt has ended; SO_ERROR tells whether it succeeded (0)
    // or why it failed.
    int error = 0;
    socklen_t error_length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length);
    if (error != 0) return fail(std::strerror(error));
    return {};
  }
}

}  // namespace

Result<Fd> listen_loopback(std::uint16_t port, int backlog) {
  const std::string where = "listen 127.0.0.1:" + std::to_string(port) + ": ";
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(where + errno_text());
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(where + errno_text());
  if (::listen(fd.get(), backlog) != 0) return fail(where + errno_text());
  return fd;
}

// For a socket bound to port 0 this gives the port the kernel picked, in host byte order.
Result<std::uint16_t> local_port(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail("getsockname: " + errno_text());
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return fail("getsockname: not an internet socket");
}

Result<std::optional<Fd>> accept_connection(int listener, const rt::CancelToken& cancel) {
  // The token is looked at before each poll of up to 100 ms, so a cancel made 30 ms into a quiet
  // poll is noticed about 70 ms later.
  while (!cancel.is_cancelled()) {
    pollfd watch{listener, POLLIN, 0};
    const int ready = ::poll(&watch, 1, 100);
    if (ready < 0 && errno != EINTR) return fail("accept: " + errno_text());
    if (ready <= 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return std::optional<Fd>(Fd(fd));
    // The peer may have gone between poll() and accept4(); that is no failure of the listener, so
    // the wait starts again.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
    return fail("accept: " + errno_text());
  }
  return std::optional<Fd>();
}

namespace {

// Tries the resolved addresses in order; `shared_deadline` gives them one
// limit together, else each gets `timeout` of its own.
Result<Fd> connect_addresses(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                             bool shared_deadline) {
  const std::string where = "connect " + host + ":" + std::to_string(port) + ": ";
  // Set before the lookup, so under a shared limit the time getaddrinfo() takes is deducted from
  // what the connection attempts get.
  auto deadline = Clock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int lookup = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (lookup != 0) return fail(where + ::gai_strerror(lookup));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, ::freeaddrinfo);
  std::string last_error = "no address";
  for (addrinfo* entry = addresses.get(); entry != nullptr; entry = entry->ai_next) {
    Fd fd(::socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, entry->ai_protocol));
    if (!fd) {
      last_error = errno_text();
      continue;
    }
    if (!shared_deadline) deadline = Clock::now() + timeout;
    auto connected = connect_one(fd.get(), entry->ai_addr, entry->ai_addrlen, deadline);
    if (connected) {
      // Non-blocking mode served only the timed connect; callers get a blocking descriptor.
      TRY_STATUS(set_nonblocking(fd.get(), false));
      return fd;
    }
    last_error = connected.error();
    // With the shared limit spent, the remaining addresses would time out at once. The text
    // compared must stay equal to the one connect_one() gives. A per-address timeout goes on to
    // the next entry instead.
    if (shared_deadline && last_error == "timed out") break;
  }
  return fail(where + last_error);
}

}  // namespace

Result<Fd> connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout) {
  return connect_addresses(host, port, timeout, true);
}

Result<Fd> connect_tcp_each(const std::string& host, std::uint16_t port, std::chrono::milliseconds per_address) {
  return connect_addresses(host, port, per_address, false);
}

Status serve_detached(Fd listener, std::string name, ConnectionHandler handler, std::optional<rt::CancelToken> stop) {
  // The loop owns the listener. `handler` is copied into each task and calls may overlap, so
  // whatever the copies share must be thread-safe.
  auto loop = [listener = std::move(listener), name, handler = std::move(handler), stop]() mutable {
    while (!(stop && stop->is_cancelled())) {
      Fd connection;
      if (stop) {
        auto accepted = accept_connection(listener.get(), *stop);
        if (accepted && !accepted->has_value()) return;  // cancelled
        if (accepted) connection = std::move(**accepted);
      } else {
        connection.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      }
      if (!connection) {
        // Out of descriptors or a peer that left: pause so the loop cannot spin.
        if (errno != EINTR && errno != ECONNABORTED) ::usleep(10'000);
        continue;
      }
      // A task of the runtime rather than a fresh thread: its workers are
      // reused (a thread start per connection costs more than a small
      // reply), and the pool is elastic, so no connection waits on another.
      rt::spawn([handler, connection = std::move(connection)]() mutable { handler(std::move(connection)); });
    }
  };
  auto thread = TRY(rt::spawn_thread(name, std::move(loop)));
  // The destructor of Thread joins, so without this the caller would wait here until the loop
  // ends.
  thread.detach();
  return {};
}

bool probe(std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed || !parsed->host) return false;
  const auto port = parsed->effective_port();
  if (!port) return false;
  std::string_view host = *parsed->host;
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  // Only this computer: a page's text must never make us connect elsewhere.
  if (host != "localhost" && host != "127.0.0.1" && host != "::1") return false;
  return connect_tcp_each(std::string(host), *port, kProbeAttemptLimit).has_value();
}

}  // namespace orvane::socket
