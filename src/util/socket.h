// TCP sockets on the loopback interface: listening on a port (0 picks a free
// one), accepting with a cancel check, connecting with a time limit, and the
// loopback probe. Every descriptor is O_CLOEXEC.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/fd.h"
#include "util/result.h"
#include "util/rt.h"

namespace orvane::socket {

// A socket listening on 127.0.0.1:`port` (SO_REUSEADDR). Error: "listen 127.0.0.1:{port}: {strerror}".
Result<Fd> listen_loopback(std::uint16_t port = 0, int backlog = 64);

// The local port of a bound socket.
Result<std::uint16_t> local_port(int fd);

// Waits for a connection, checking `cancel` at least every 100 ms. nullopt
// when cancelled. Error: "accept: {strerror}".
Result<std::optional<Fd>> accept_connection(int listener, const rt::CancelToken& cancel);

// Connects to `host` (an IP address or a name) on `port` within `timeout`.
// Errors: "connect {host}:{port}: {cause}", "connect {host}:{port}: timed out".
Result<Fd> connect_tcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

// The same, but each resolved address, in the resolver's order, gets a limit
// of `per_address` of its own (a name with a slow first address can still be
// reached on the next). Errors as connect_tcp.
Result<Fd> connect_tcp_each(const std::string& host, std::uint16_t port, std::chrono::milliseconds per_address);

// The loopback probe: whether a server on this computer answers at a URL,
// judged by one TCP connection (a starting development server's address, the
// addresses the page has seen, the self-test). True when `url` parses, names
// localhost, 127.0.0.1 or [::1] (any other host answers false without a
// connection attempt) with a port (written, or the scheme's default), and a
// TCP connection to one of the host's resolved addresses opens within 300 ms
// of its own attempt. Blocks for at most 300 ms per address; never fails.
bool probe(std::string_view url);

// Handles one accepted connection; the connection closes when it returns.
using ConnectionHandler = std::function<void(Fd connection)>;

// The accept loop of our local servers: starts a detached thread named `name`
// that accepts connections on `listener` and runs `handler` for each as a
// task of the runtime (util/rt: an idle worker or a new one, so a connection
// never waits for another). A failed accept is skipped and the loop goes on.
// The loop runs until `stop` is cancelled, or for the life of the process
// when no token is given.
// Error: "start thread {name}: {cause}".
Status serve_detached(Fd listener, std::string name, ConnectionHandler handler,
                      std::optional<rt::CancelToken> stop = std::nullopt);

}  // namespace orvane::socket
