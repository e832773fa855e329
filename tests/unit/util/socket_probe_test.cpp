// The loopback probe against real listeners.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "util/socket.h"

namespace orvane::socket {
namespace {

// A listener on ::1 only, at a free port.
struct Ipv6Listener {
  Fd fd;
  std::uint16_t port = 0;
  Ipv6Listener() {
    fd.reset(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int only = 1;
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd.get(), 8) != 0) {
      fd.reset();
      return;
    }
    port = *local_port(fd.get());
  }
};

std::uint16_t closed_port() {
  auto listener = listen_loopback(0);
  return *local_port(listener->get());  // closed again when it goes
}

TEST(Probe, AnswersForLoopbackListenersOnly) {
  auto listener = listen_loopback(0);
  ASSERT_TRUE(listener) << listener.error();
  const std::string port = std::to_string(*local_port(listener->get()));
  const std::string closed = std::to_string(closed_port());
  struct Case {
    std::string url;
    bool expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + port + "/", true},
      {"http://localhost:" + port + "/app/", true},
      {"http://LOCALHOST:" + port, true},
      {"http://127.0.0.1:" + closed + "/", false},
      {"http://localhost:" + closed + "/", false},
      {"http://example.com/", false},
      {"http://10.0.0.1:" + port + "/", false},
      {"not a url", false},
      {"", false},
      {"mailto:someone@localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(probe(c.url), c.expected) << c.url;
}

TEST(Probe, AnswersForAListenerOnIpv6LoopbackOnly) {
  Ipv6Listener listener;
  if (!listener.fd) GTEST_SKIP() << "no IPv6 loopback here";
  const std::string port = std::to_string(listener.port);
  EXPECT_TRUE(probe("http://[::1]:" + port + "/"));
  EXPECT_FALSE(probe("http://127.0.0.1:" + port + "/"));
}

}  // namespace
}  // namespace orvane::socket
