// TCP sockets on the loopback interface: listening on a port (0 picks a free
// one), accepting with a cancel check, and connecting with a time limit.
// Every descriptor is O_CLOEXEC.
#pragma once

#include <chrono>
#include <cstdint>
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

}  // namespace orvane::socket
