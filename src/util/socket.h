// TCP sockets on the loopback interface: listening on a port (0 picks a free
// one), accepting with a cancel check, and connecting with a time limit.
// Every descriptor is O_CLOEXEC.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
