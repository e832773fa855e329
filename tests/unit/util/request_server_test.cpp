// The request loop against real loopback connections: requests that arrive
// with their connection, in pieces, or more at once than may be answered;
// replies the loop sends itself to slow readers, to readers that never read
// or leave midway, and to clients still sending.
#include "util/request_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/narrow_client.h"
#include "util/files.h"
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

// The text of a quick reply of `size` bytes: a counting pattern, so that a
// lost or repeated piece shows.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

// Requests are lines. The loop answers "memory N" with N bytes of the
// pattern, "file" with a line and then the file `file_path` (sent from the
// file), "linger" with "L" and lingering; anything else goes to a worker,
// which answers it with a blocking write of `worker_reply`.
struct QuickServer {
  std::uint16_t port = 0;
  files::TempDir folder = *files::TempDir::create("orvane-request-server-");
  std::filesystem::path file_path = folder.path() / "body.bin";
  std::string worker_reply = pattern(3 << 20);

  explicit QuickServer(std::size_t answering, std::chrono::milliseconds silence = 5s, std::size_t file_size = 0) {
    EXPECT_TRUE(files::write_file(file_path, pattern(file_size)));
    Fd listener = *listen_loopback(0, kListenQueue);
    port = *local_port(listener.get());
    const RequestLimits limits{.silence = silence, .read_size = 64, .answering = answering};
    auto size = [](std::string_view received) -> std::optional<std::size_t> {
      const std::size_t end = received.find('\n');
      if (end == std::string_view::npos) return std::nullopt;
      return end + 1;
    };
    auto worker = [reply = worker_reply](Fd connection, std::string) {
      EXPECT_TRUE(write_all(connection.get(), reply));  // fails part way on a non-blocking socket
    };
    auto quick = [path = file_path](std::string_view received) -> std::optional<Reply> {
      Reply reply;
      if (received.starts_with("memory ")) {
        reply.bytes = pattern(std::stoul(std::string(received.substr(7))));
      } else if (received == "file\n") {
        reply.bytes = "file follows\n";
        reply.file = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        reply.file_length = std::filesystem::file_size(path);
      } else if (received.starts_with("linger")) {
        reply.bytes = "L";
        reply.linger = true;
      } else {
        return std::nullopt;
      }
      return reply;
    };
    auto status = serve_requests(std::move(listener), "quick", limits, size, worker, quick);
    EXPECT_TRUE(status) << status.error();
  }

  Fd connect_narrow() const { return test_support::connect_narrow(port); }
  Fd connect() const { return *connect_tcp("127.0.0.1", port, 2s); }
};

std::string read_all(const Fd& connection) {
  const timeval timeout{10, 0};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string reply;
  std::vector<char> piece(1 << 16);
  while (true) {
    const ssize_t got = ::recv(connection.get(), piece.data(), piece.size(), 0);
    if (got <= 0) return reply;
    reply.append(piece.data(), static_cast<std::size_t>(got));
  }
}

// A reply larger than the socket takes at once is finished as the reader
// makes room, while the loop goes on answering others; a worker still gets a
// blocking connection.
TEST(RequestServer, LargeRepliesReachASlowReaderWholeWhileOthersAreAnswered) {
  constexpr std::size_t kLarge = 8 << 20;
  QuickServer server(4, 5s, kLarge);
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"bytes from memory", "memory " + std::to_string(kLarge) + "\n", pattern(kLarge)},
      {"bytes from a file", "file\n", "file follows\n" + pattern(kLarge)},
      {"a worker's blocking write", "worker\n", server.worker_reply},
  };
  for (const Case& c : cases) {
    const Fd slow = server.connect_narrow();
    send_text(slow, c.request);
    // The slow reply waits on its reader; another request is answered meanwhile.
    const Fd other = server.connect();
    send_text(other, "memory 5\n");
    EXPECT_EQ(reply_of(other), "abcde") << c.name;
    const std::string got = read_all(slow);
    EXPECT_EQ(got.size(), c.reply.size()) << c.name;
    EXPECT_TRUE(got == c.reply) << c.name;
  }
}

// A reply whose reader takes nothing for the silence is cut off, and its
// place goes to the next request.
TEST(RequestServer, AReplyNobodyReadsIsCutOffAfterTheSilence) {
  QuickServer server(1, 500ms, 8 << 20);
  for (const std::string request : {"memory 8388608\n", "file\n"}) {
    const Fd stuck = server.connect_narrow();
    send_text(stuck, request);
    const Fd next = server.connect();
    send_text(next, "memory 3\n");
    EXPECT_EQ(reply_of(next), "abc") << request;  // answered once the stuck reply is given up
    EXPECT_LT(read_all(stuck).size(), std::size_t{8 << 20}) << request;
  }
}

// Clients that leave during a reply (a file's too: a SIGPIPE would end this
// test) cost only that reply.
TEST(RequestServer, ClientsLeavingMidReplyCostOnlyTheirReply) {
  QuickServer server(4, 5s, 8 << 20);
  for (int round = 0; round < 10; ++round) {
    for (const std::string request : {"memory 8388608\n", "file\n"}) {
      const Fd leaving = server.connect_narrow();
      send_text(leaving, request);
      char first[16];
      ASSERT_GT(::recv(leaving.get(), first, sizeof first, 0), 0) << request;
    }  // closed with the rest unread
  }
  const Fd connection = server.connect();
  send_text(connection, "memory 4\n");
  EXPECT_EQ(reply_of(connection), "abcd");
}

// A client still sending after its request gets its reply whole: what it
// sends on is read and dropped before the connection closes, whether the
// reply asks for that or the bytes were simply there.
TEST(RequestServer, BytesAfterTheRequestAreDrainedBeforeClosing) {
  QuickServer server(4);
  struct Case {
    const char* name;
    std::string request;
    std::string reply;
  };
  const std::string more(256 << 10, 'x');
  const std::vector<Case> cases = {
      {"a lingering reply", "linger\n", "L"},
      {"a second request behind the first", "memory 3\nmemory 9\n", "abc"},
  };
  for (const Case& c : cases) {
    const Fd connection = server.connect();
    ASSERT_TRUE(write_all(connection.get(), c.request + more)) << c.name;
    ::shutdown(connection.get(), SHUT_WR);
    EXPECT_EQ(reply_of(connection), c.reply) << c.name;
  }
}

}  // namespace
}  // namespace orvane::socket
