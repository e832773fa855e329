// A loopback client that reads slowly by construction: its receive buffer is
// as small as the system allows, so that a reply of a few hundred KiB cannot
// leave a server in one send.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "util/fd.h"

namespace orvane::test_support {

// A connection to 127.0.0.1:`port` with the smallest receive buffer.
inline Fd connect_narrow(std::uint16_t port) {
  Fd connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int small = 4096;
  EXPECT_EQ(::setsockopt(connection.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return connection;
}

}  // namespace orvane::test_support
