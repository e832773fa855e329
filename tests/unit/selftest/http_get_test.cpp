// The self-test's plain HTTP GET and its polling, against loopback servers.
#include "selftest/http_get.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "support/loopback_server.h"
#include "util/fd.h"
#include "util/rt.h"

namespace orvane::selftest {
namespace {

using test_support::LoopbackServer;
using test_support::ReceivedRequest;

// Loopback handlers send raw response text through this helper, so each test fixes the exact bytes
// that http_get receives. http_get hands back status line, headers and body as one string, or an
// error text, and until repeats such requests until a given text appears or the time is up. The
// tests look at both ends: what the caller gets and what the server was sent.
void reply(int connection, const std::string& text) { (void)write_all(connection, text); }

TEST(SelftestHttpGet, AnswersTheWholeResponseAndSendsTheRequestAsWritten) {
  LoopbackServer server([](int connection, const ReceivedRequest&, const rt::CancelToken&) {
    reply(connection, "HTTP/1.1 200 OK\r\nX-Test: yes\r\n\r\nbody \xff end");
  });
  auto response = http_get(server.url("/app/api/x?a=1&b=2"));
  ASSERT_TRUE(response) << response.error();
  // The lone 0xFF is not valid UTF-8 and comes back as U+FFFD, the three bytes EF BF BD;
  // everything else, headers included, is unchanged.
  EXPECT_EQ(*response, "HTTP/1.1 200 OK\r\nX-Test: yes\r\n\r\nbody \xEF\xBF\xBD end");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/app/api/x?a=1&b=2");
  const std::string port = server.url("").substr(server.url("").rfind(':') + 1);
  EXPECT_EQ(requests[0].headers.at("host"), "127.0.0.1:" + port);
  EXPECT_EQ(requests[0].headers.at("connection"), "close");
}

TEST(SelftestHttpGet, AnIpv6HostIsReachedWithoutBrackets) {
  // Set up by hand because this test needs a listener on ::1, while the shared server's address is
  // 127.0.0.1.
  Fd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  socklen_t length = sizeof address;
  // The port was left at 0 for bind, which lets the kernel pick a free one; getsockname writes the
  // choice back into address, in network byte order.
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const int port = ntohs(address.sin6_port);

  std::string head;
  auto thread = rt::spawn_thread("test-ipv6", [&] {
    Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    char buffer[4096];
    // TCP may deliver the request in pieces, so reading goes on until the blank line that ends the
    // headers.
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    reply(connection.get(), "HTTP/1.1 200 OK\r\n\r\nsix");
  });
  ASSERT_TRUE(thread);
  auto response = http_get("http://[::1]:" + std::to_string(port) + "/p");
  // The thread writes `head`, so it has to be finished before the comparison below reads it.
  thread->join();
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(*response, "HTTP/1.1 200 OK\r\n\r\nsix");
  // The brackets belong to the URL's syntax; the Host line carries the bare ::1 followed by the
  // port.
  EXPECT_EQ(head, "GET /p HTTP/1.1\r\nHost: ::1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
}

TEST(SelftestHttpGet, FailuresAreErrors) {
  auto listener = socket::listen_loopback(0);
  ASSERT_TRUE(listener);
  const std::uint16_t closed_port = *socket::local_port(listener->get());
  listener->reset();
  struct Case {
    std::string name;
    std::string url;
    std::string error_start;
  };
  // Just the start of each error is compared, since the rest depends on the port and the system's
  // wording.
  const std::vector<Case> cases = {
      {"not a URL", "no url", "invalid URL: "},
      {"nobody listening", "http://127.0.0.1:" + std::to_string(closed_port) + "/", "connect 127.0.0.1:"},
  };
  for (const Case& c : cases) {
    auto response = http_get(c.url);
    ASSERT_FALSE(response) << c.name;
    EXPECT_TRUE(response.error().starts_with(c.error_start)) << c.name << ": " << response.error();
  }
}

TEST(SelftestHttpGet, UntilWaitsForTheExpectedText) {
  // Atomic because the handler counts on the server's side while the test reads the value.
  std::atomic<int> asked{0};
  LoopbackServer server([&](int connection, const ReceivedRequest&, const rt::CancelToken&) {
    const int count = ++asked;
    // Requests 1 and 2 get "not yet" and the third gets "ready now". A count of exactly 3 then
    // shows that until goes on after a wrong answer and stops at the first right one.
    reply(connection, count < 3 ? "HTTP/1.1 503 Busy\r\n\r\nnot yet" : "HTTP/1.1 200 OK\r\n\r\nready now");
  });
  EXPECT_TRUE(until(server.url("/"), "ready now", std::chrono::seconds(30)));
  EXPECT_EQ(asked.load(), 3);
  // The server goes on answering 200 here; a good status without the wanted text must still end as
  // false once the 600 ms are over.
  EXPECT_FALSE(until(server.url("/"), "never said", std::chrono::milliseconds(600)));
}

}  // namespace
}  // namespace orvane::selftest
