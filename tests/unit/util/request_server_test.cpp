// The request loop against real loopback connections: requests that arrive
// with their connection, in pieces, or more at once than may be answered.
#include "util/request_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "util/socket.h"

namespace orvane::socket {
namespace {

using namespace std::chrono_literals;

// A request is a line; the handler answers its length and the line, after
// waiting while `hold` is set.
struct LineServer {
  std::uint16_t port = 0;
  std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> most = std::make_shared<std::atomic<int>>(0);

  explicit LineServer(std::size_t answering) {
    Fd listener = *listen_loopback(0, kListenQueue);
    port = *local_port(listener.get());
    const RequestLimits limits{.silence = 5s, .read_size = 8, .answering = answering};
    auto size = [](std::string_view received) -> std::optional<std::size_t> {
      const std::size_t end = received.find('\n');
      if (end == std::string_view::npos) return std::nullopt;
      return end + 1;
    };
    auto status = serve_requests(std::move(listener), "lines", limits, size,
                                 [hold = hold, running = running, most = most](Fd connection, std::string received) {
                                   const int now = ++*running;
                                   for (int seen = most->load(); now > seen && !most->compare_exchange_weak(seen, now);) {
                                   }
                                   const auto deadline = std::chrono::steady_clock::now() + 10s;
                                   while (hold->load() && std::chrono::steady_clock::now() < deadline) {
                                     std::this_thread::sleep_for(5ms);
                                   }
                                   const std::string reply = std::to_string(received.size()) + " " + received;
                                   --*running;
                                   (void)!::send(connection.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
                                 });
    EXPECT_TRUE(status) << status.error();
  }

  Fd connect() const { return *connect_tcp("127.0.0.1", port, 2s); }
};

void send_text(const Fd& connection, std::string_view text) {
  ASSERT_EQ(::send(connection.get(), text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// Everything the server sends until it closes (at most 5 s).
std::string reply_of(const Fd& connection) {
  const timeval timeout{5, 0};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string reply;
  char piece[256];
  while (true) {
    const ssize_t got = ::recv(connection.get(), piece, sizeof piece, 0);
    if (got <= 0) return reply;
    reply.append(piece, static_cast<std::size_t>(got));
  }
}

TEST(RequestServer, RequestsWholeAtOnceOrInPiecesAreHandedOverWhole) {
  LineServer server(4);
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"in one send, shorter than a read", {"hi\n"}, "3 hi\n"},
      {"in one send, longer than a read", {"a longer line\n"}, "14 a longer line\n"},
      {"in pieces", {"par", "ts of a li", "ne\n"}, "16 parts of a line\n"},
  };
  for (const Case& c : cases) {
    const Fd connection = server.connect();
    for (const std::string& piece : c.pieces) {
      send_text(connection, piece);
      std::this_thread::sleep_for(20ms);  // lets each piece arrive on its own
    }
    EXPECT_EQ(reply_of(connection), c.reply) << c.name;
  }
}

TEST(RequestServer, APeerThatLeavesWithoutARequestCostsNothing) {
  LineServer server(4);
  for (int i = 0; i < 20; ++i) {
    (void)server.connect();  // closed at once
  }
  const Fd connection = server.connect();
  send_text(connection, "still here\n");
  EXPECT_EQ(reply_of(connection), "11 still here\n");
}

// More requests than may be answered at once wait for a place and are all
// answered once places free, none of them lost.
TEST(RequestServer, RequestsBeyondThePlacesWaitAndAreAllAnswered) {
  LineServer server(2);
  server.hold->store(true);
  std::vector<Fd> connections;
  for (int i = 0; i < 8; ++i) {
    connections.push_back(server.connect());
    send_text(connections.back(), "r" + std::to_string(i) + "\n");
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server.running->load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(server.running->load(), 2);
  server.hold->store(false);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(reply_of(connections[static_cast<std::size_t>(i)]), "3 r" + std::to_string(i) + "\n") << i;
  }
  EXPECT_EQ(server.most->load(), 2);
}

}  // namespace
}  // namespace orvane::socket
