// The AI relay against the test class server: routes, the key, bodies,
// streamed answers, upstream failures, and what reaches the class server.
#include "devserver/relay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <poll.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include "preview/server.h"

#include "support/classroom.h"
#include "support/dispatch.h"
#include "support/headless_app.h"
#include "support/orvane_cmd.h"
#include "support/environment.h"
#include "support/runtime_archive.h"
#include "util/socket.h"

namespace orvane::devserver {
namespace {

using Clock = std::chrono::steady_clock;

// One answer as the app sees it: the head's lines and the body.
struct Answer {
  std::string raw;
  std::string status_line;
  std::vector<std::string> head;
  std::string body;
  bool has_header(std::string_view prefix) const {
    for (const auto& line : head)
      if (line.starts_with(prefix)) return true;
    return false;
  }
};

Answer split(std::string raw) {
  Answer answer;
  answer.raw = std::move(raw);
  const std::size_t end = answer.raw.find("\r\n\r\n");
  if (end == std::string::npos) return answer;
  std::string_view head = std::string_view(answer.raw).substr(0, end);
  for (std::size_t start = 0;;) {
    const std::size_t line_end = head.find("\r\n", start);
    answer.head.emplace_back(head.substr(start, line_end - start));
    if (line_end == std::string_view::npos) break;
    start = line_end + 2;
  }
  answer.status_line = answer.head.front();
  answer.body = answer.raw.substr(end + 4);
  return answer;
}

// A relay of a headless application whose class server is `server` and
// whose view `web` holds `cookies`.
struct Relay {
  Relay(const std::string& server, std::vector<shell::Cookie> cookies) {
    environment.set("ORVANE_SERVER", server);
    shell::WindowEntry entry;
    entry.label = "main";
    (void)test.app.create_window(entry, {});
    shell::ChildView web;
    web.label = "web";
    (void)test.app.add_child_view("main", web, {0, 0, 800, 600});
    test.platform->set_cookies(std::move(cookies));
    auto started = start_relay(test.app);
    EXPECT_TRUE(started);
    if (!started) return;
    pairs = *started;
    const std::string& url = pairs[0].second;
    port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    key = pairs[1].second;
  }

  // Sends `request` as it stands and reads until the relay closes.
  Answer exchange(const std::string& request) const {
    auto connection = socket::connect_tcp("127.0.0.1", port, std::chrono::seconds(10));
    EXPECT_TRUE(connection) << connection.error();
    if (!connection) return {};
    (void)::send(connection->get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string raw;
    char buffer[65536];
    while (true) {
      const ssize_t got = ::recv(connection->get(), buffer, sizeof buffer, 0);
      if (got <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(got));
    }
    return split(std::move(raw));
  }
  std::string bearer() const { return "Authorization: Bearer " + key + "\r\n"; }

  test_support::ScopedEnvironment environment;
  test_support::HeadlessApp test = test_support::headless_app();
  EnvPairs pairs;
  std::uint16_t port = 0;
  std::string key;
};

std::string post(const std::string& target, const std::string& headers, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

class RelayTest : public ::testing::Test {
 protected:
  RelayTest() : folder(files::TempDir::create("orvane-relay-").value()) {}
  files::TempDir folder;
};

TEST_F(RelayTest, VariablesNameTheLoopbackPortAndAVersion4Key) {
  Relay relay("http://127.0.0.1:1", {});
  ASSERT_EQ(relay.pairs.size(), 2u);
  EXPECT_EQ(relay.pairs[0].first, "ORVANE_AI_URL");
  EXPECT_EQ(relay.pairs[0].second, "http://127.0.0.1:" + std::to_string(relay.port) + "/v1");
  EXPECT_EQ(relay.pairs[1].first, "ORVANE_AI_KEY");
  const std::string& key = relay.key;
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  EXPECT_EQ(key[12], '4') << key;
  EXPECT_NE(std::string("89ab").find(key[16]), std::string::npos) << key;
  Relay other("http://127.0.0.1:1", {});
  EXPECT_NE(other.key, key);
}

TEST_F(RelayTest, ModelsAreForwardedWithoutTheQueryWithTheCookieAndWithoutTheKey) {
  test_support::Classroom classroom(folder.path() / "classroom");
  Relay relay(classroom.origin(), {{"sid", "abc", "127.0.0.1", "/"}});
  const Answer answer = relay.exchange("GET /v1/models?limit=5 HTTP/1.1\r\nHost: x\r\n" + relay.bearer() + "\r\n");
  EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(answer.head, (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Type: application/json",
                                                   "Cache-Control: no-cache", "Connection: close"}));
  auto upstream = http::send({.url = classroom.url("/api/v1/models")});
  ASSERT_TRUE(upstream);
  EXPECT_EQ(answer.body, upstream->body);

  auto entries = classroom.log_of("/api/v1/models");
  ASSERT_GE(entries.size(), 1u);
  const json& entry = entries.front();
  EXPECT_EQ(entry["method"], "GET");
  EXPECT_TRUE(entry["query"].empty()) << entry["query"].dump();
  EXPECT_EQ(entry["headers"].value("cookie", ""), "sid=abc");
  EXPECT_FALSE(entry["headers"].contains("authorization"));
  EXPECT_FALSE(entry["headers"].contains("accept-encoding"));
}

TEST_F(RelayTest, OtherRoutesAnswer404BeforeTheKey) {
  Relay relay("http://127.0.0.1:1", {});
  const std::string not_found =
      "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 33\r\nConnection: close\r\n\r\n"
      R"({"error":{"message":"not found"}})";
  const std::string requests[] = {
      "GET /v1/chat/completions HTTP/1.1\r\n\r\n",
      post("/v1/models", "", "{}"),
      "GET /v1/models/ HTTP/1.1\r\n\r\n",
      "get /v1/models HTTP/1.1\r\n\r\n",
      "GET /V1/models HTTP/1.1\r\n\r\n",
      "GET /api/v1/models HTTP/1.1\r\n" + relay.bearer() + "\r\n",
      "GET\r\n\r\n",
  };
  for (const auto& request : requests) EXPECT_EQ(relay.exchange(request).raw, not_found) << request;
}

TEST_F(RelayTest, TheKeyMustBeExactlyBearerAndTheKey) {
  test_support::Classroom classroom(folder.path() / "classroom");
  Relay relay(classroom.origin(), {});
  const std::string refused =
      "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 52\r\nConnection: close\r\n\r\n"
      R"({"error":{"message":"bad or missing ORVANE_AI_KEY"}})";
  struct Case {
    std::string name;
    std::string headers;
    bool passes;
  };
  const Case cases[] = {
      {"no header", "", false},
      {"wrong key", "Authorization: Bearer 00000000000000000000000000000000\r\n", false},
      {"lower-case bearer", "Authorization: bearer " + relay.key + "\r\n", false},
      {"two blanks", "Authorization: Bearer  " + relay.key + "\r\n", false},
      {"key alone", "Authorization: " + relay.key + "\r\n", false},
      {"only the first header counts", "Authorization: Bearer x\r\n" + relay.bearer(), false},
      {"exact", relay.bearer(), true},
      {"name in capitals", "AUTHORIZATION: Bearer " + relay.key + "\r\n", true},
      {"blanks around the value", "authorization:   Bearer " + relay.key + "  \r\n", true},
  };
  for (const auto& c : cases) {
    const Answer answer = relay.exchange("GET /v1/models HTTP/1.1\r\n" + c.headers + "\r\n");
    if (c.passes) EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK") << c.name;
    else EXPECT_EQ(answer.raw, refused) << c.name;
  }
}

TEST_F(RelayTest, BodiesAreForwardedByteForByteWithinTheirLength) {
  test_support::Classroom classroom(folder.path() / "classroom");
  Relay relay(classroom.origin(), {});
  auto forwarded_bodies = [&] {
    std::vector<std::string> bodies;
    for (const auto& entry : classroom.log_of("/api/v1/chat/completions"))
      bodies.push_back(entry.value("body_raw", std::string("?")));
    return bodies;
  };

  // Exactly 8 MiB passes whole.
  std::string big = R"({"stream":false,"pad":")";
  big += std::string(kMaxBody - big.size() - 2, 'x') + "\"}";
  ASSERT_EQ(big.size(), kMaxBody);
  EXPECT_EQ(relay.exchange(post("/v1/chat/completions", relay.bearer(), big)).status_line, "HTTP/1.1 200 OK");
  // One byte more closes without an answer.
  EXPECT_EQ(relay.exchange(post("/v1/chat/completions", relay.bearer(), big + " ")).raw, "");
  // A body longer than its length is cut.
  const std::string cut_request = "POST /v1/chat/completions HTTP/1.1\r\n" + relay.bearer() +
                                  "content-length: +16\r\nContent-Length: 3\r\n\r\n" R"({"stream":false}EXTRA)";
  EXPECT_EQ(relay.exchange(cut_request).status_line, "HTTP/1.1 200 OK");
  // Chunked and length-less bodies arrive empty (the class server refuses them).
  const std::string chunked = "POST /v1/chat/completions HTTP/1.1\r\n" + relay.bearer() +
                              "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
  EXPECT_EQ(relay.exchange(chunked).status_line, "HTTP/1.1 400 Bad Request");
  const std::string no_length = "POST /v1/chat/completions HTTP/1.1\r\n" + relay.bearer() + "\r\n{}";
  EXPECT_EQ(relay.exchange(no_length).status_line, "HTTP/1.1 400 Bad Request");

  const auto bodies = forwarded_bodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[0], big);
  EXPECT_EQ(bodies[1], R"({"stream":false})");
  EXPECT_EQ(bodies[2], "");
  EXPECT_EQ(bodies[3], "");
  for (const auto& entry : classroom.log_of("/api/v1/chat/completions")) {
    EXPECT_EQ(entry["headers"].value("content-type", ""), "application/json");
    EXPECT_FALSE(entry["headers"].contains("cookie")) << "no cookies: no header";
    EXPECT_FALSE(entry["headers"].contains("transfer-encoding"));
  }
}

TEST_F(RelayTest, UpstreamErrorsPassThroughWithTheirTypeAndBody) {
  test_support::Classroom classroom(
      folder.path() / "classroom",
      json{{"GET /api/v1/models",
            {{{"status", 401}, {"headers", {{"Content-Type", "application/problem+json"}}}, {"json", {{"error", "who"}}}},
             {{"status", 599}, {"headers", {{"Content-Type", "text/plain; name=\u00e9"}}}, {"json", json::object()}},
             {{"status", 200}, {"headers", {{"Content-Type", ""}}}, {"json", json::object()}}}}});
  Relay relay(classroom.origin(), {});
  const std::string request = "GET /v1/models HTTP/1.1\r\n" + relay.bearer() + "\r\n";
  const Answer answer = relay.exchange(request);
  EXPECT_EQ(answer.status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_TRUE(answer.has_header("Content-Type: application/problem+json")) << answer.raw;
  EXPECT_TRUE(answer.has_header("Cache-Control: no-cache"));
  EXPECT_FALSE(answer.has_header("Content-Length"));
  EXPECT_EQ(json::parse(answer.body), (json{{"error", "who"}}));

  // An unknown status has no reason; a type beyond visible ASCII is replaced.
  const Answer odd = relay.exchange(request);
  EXPECT_EQ(odd.head, (std::vector<std::string>{"HTTP/1.1 599 ", "Content-Type: application/json",
                                                "Cache-Control: no-cache", "Connection: close"}));
  // An empty type stays empty.
  const Answer empty = relay.exchange(request);
  EXPECT_EQ(empty.head, (std::vector<std::string>{"HTTP/1.1 200 OK", "Content-Type: ", "Cache-Control: no-cache",
                                                  "Connection: close"}));
}

TEST_F(RelayTest, AStreamedReplyReachesTheAppPieceByPieceWhileUpstreamIsOpen) {
  test_support::Classroom classroom(
      folder.path() / "classroom",
      json{{"POST /api/v1/chat/completions",
            {{{"sse", {{{"n", 1}}, {{"n", 2}}, {{"n", 3}}}}, {"delay_ms", 50}, {"stall", true}}}}});
  Relay relay(classroom.origin(), {});
  auto connection = socket::connect_tcp("127.0.0.1", relay.port, std::chrono::seconds(10));
  ASSERT_TRUE(connection) << connection.error();
  const std::string request = post("/v1/chat/completions", relay.bearer(), R"({"stream":true})");
  ASSERT_EQ(::send(connection->get(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string received;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (received.find(R"(data: {"n":3})") == std::string::npos && Clock::now() < deadline) {
    pollfd watch{connection->get(), POLLIN, 0};
    if (::poll(&watch, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::recv(connection->get(), buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0) << "the relay closed before the stream ended: " << received;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream")) << received;
  // The class server still holds its stream open: nothing ended it.
  pollfd watch{connection->get(), POLLIN, 0};
  if (::poll(&watch, 1, 300) > 0) {
    char byte;
    EXPECT_NE(::recv(connection->get(), &byte, 1, MSG_PEEK), 0) << "the relay ended the answer";
  }
  // The stalled stream holds up nobody else.
  EXPECT_EQ(relay.exchange("GET /v1/models HTTP/1.1\r\n" + relay.bearer() + "\r\n").status_line, "HTTP/1.1 200 OK");
  for (const char* piece : {R"(data: {"n":1})", R"(data: {"n":2})", R"(data: {"n":3})"})
    EXPECT_NE(received.find(piece), std::string::npos) << piece << " in " << received;
}

TEST_F(RelayTest, ASilentAppIsClosedWithoutAnAnswer) {
  Relay relay("http://127.0.0.1:1", {});
  auto connection = socket::connect_tcp("127.0.0.1", relay.port, std::chrono::seconds(10));
  ASSERT_TRUE(connection) << connection.error();
  const std::string partial = "GET /v1/models HTTP/1.1\r\n";
  ASSERT_EQ(::send(connection->get(), partial.data(), partial.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(partial.size()));
  // The relay gives up after 30 s of silence; this side waits up to 90 s.
  const timeval limit{90, 0};
  ::setsockopt(connection->get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  EXPECT_EQ(::recv(connection->get(), &byte, 1, 0), 0) << "the relay answered or never closed";
}

// `count` loopback connections to `port`, each holding an unfinished request.
// Plain blocking connects: on loopback each completes within its call, with
// no wait for a wake-up on a busy machine.
std::vector<Fd> hold_connections(std::uint16_t port, std::size_t count) {
  std::vector<Fd> held;
  const std::string partial = "GET / HTTP/1.1\r\n";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (std::size_t i = 0; i < count; ++i) {
    Fd connection(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval limit{10, 0};  // a connect that is not taken in time fails
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (!connection || ::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "connect: " << std::strerror(errno);
      break;
    }
    (void)::send(connection.get(), partial.data(), partial.size(), MSG_NOSIGNAL);
    held.push_back(std::move(connection));
  }
  return held;
}

TEST_F(RelayTest, HeldConnectionsStallNeitherTheRelayNorThePreview) {
  constexpr std::size_t kHeld = 10'000;
  rlimit descriptors{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
  // Both ends of the held connections live in this process, the servers'
  // ends bounded by the servers.
  const rlim_t wanted = kHeld + 4'000;
  if (descriptors.rlim_cur < wanted) {
    if (descriptors.rlim_max < wanted) GTEST_SKIP() << "this system allows too few open files";
    descriptors.rlim_cur = wanted;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &descriptors), 0);
  }
  Relay relay("http://127.0.0.1:1", {});
  ASSERT_NE(relay.port, 0);
  const auto site = files::TempDir::create("orvane-held-");
  ASSERT_TRUE(site);
  ASSERT_TRUE(files::write_file(site->path() / "index.html", "<p>still here</p>"));
  const auto preview = preview::start(site->path());
  ASSERT_TRUE(preview) << preview.error();

  auto held = hold_connections(preview->port, kHeld / 2);
  auto held_relay = hold_connections(relay.port, kHeld / 2);
  ASSERT_EQ(held.size() + held_relay.size(), kHeld);

  // A fresh request to each is still answered while the others are held
  // (a bounded wait: a stalled server fails here rather than hanging).
  const auto fresh = [](std::uint16_t port, const std::string& request) {
    auto connection = socket::connect_tcp("127.0.0.1", port, std::chrono::seconds(10));
    if (!connection) return connection.error();
    const timeval limit{30, 0};
    ::setsockopt(connection->get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    (void)::send(connection->get(), request.data(), request.size(), MSG_NOSIGNAL);
    auto answer = read_to_end(connection->get());
    return answer ? *answer : answer.error();
  };
  const std::string page =
      fresh(preview->port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(preview->port) + "\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_NE(page.find("<p>still here</p>"), std::string::npos);
  const Answer answer = split(fresh(relay.port, "GET /v1/other HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(answer.status_line, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(answer.body, R"({"error":{"message":"not found"}})");
}

TEST_F(RelayTest, AnUnreachableOrInvalidServerAnswers502) {
  auto listener = socket::listen_loopback(0);
  ASSERT_TRUE(listener);
  const std::string closed_server = "http://127.0.0.1:" + std::to_string(*socket::local_port(listener->get()));
  listener->reset();
  struct Case {
    std::string server;
    std::string message_start;
    bool whole;  // the message is exactly message_start
  };
  const Case cases[] = {
      {closed_server, "Orvane AI unreachable: ", false},
      {"class server", url::parse("class server").error(), true},
  };
  for (const auto& c : cases) {
    Relay relay(c.server, {});
    const Answer answer = relay.exchange("GET /v1/models HTTP/1.1\r\n" + relay.bearer() + "\r\n");
    EXPECT_EQ(answer.status_line, "HTTP/1.1 502 Bad Gateway") << c.server;
    EXPECT_TRUE(answer.has_header("Content-Length: " + std::to_string(answer.body.size()))) << answer.raw;
    const std::string message = json::parse(answer.body)["error"]["message"];
    if (c.whole) EXPECT_EQ(message, c.message_start) << c.server;
    else EXPECT_TRUE(message.starts_with(c.message_start) && message.size() > c.message_start.size()) << message;
  }
}

TEST_F(RelayTest, OrvaneCmdServesTheRelayWithTheWebViewsCookies) {
  test_support::Classroom classroom(folder.path() / "classroom");
  test_support::ScopedEnvironment environment;
  environment.set("ORVANE_SERVER", classroom.origin());
  environment.set("ORVANE_DATA_DIR", (folder.path() / "data").string());
  environment.set("ORVANE_WORKSPACE", (folder.path() / "workspace").string());
  process::Command command;
  command.argv = {std::string(ORVANE_BINARY_DIR) + "/orvane-cmd", "--web-cookies", "sid=abc; theme=dark", "relay",
                  "hold", "60"};
  test_support::StallCheck stalls;
  auto child = stalls.spawn(command, {command.argv.begin() + 1, command.argv.end()});
  ASSERT_TRUE(child) << child.error();
  Fd output = child->take_stdout();
  std::string line;
  char byte;
  while (line.find('\n') == std::string::npos && ::read(output.get(), &byte, 1) == 1) line += byte;
  auto pairs = json::parse(line);
  const std::string url = pairs["ORVANE_AI_URL"];
  const std::string key = pairs["ORVANE_AI_KEY"];
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:") && url.ends_with("/v1")) << line;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17)));

  auto answer = http::send({.url = "http://127.0.0.1:" + std::to_string(port) + "/v1/models?limit=5",
                            .headers = {{"Authorization", "Bearer " + key}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("cache-control"), "no-cache");
  EXPECT_EQ(answer->header("content-length"), std::nullopt);
  auto entries = classroom.log_of("/api/v1/models");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["headers"].value("cookie", ""), "sid=abc; theme=dark");
  EXPECT_FALSE(entries[0]["headers"].contains("authorization"));
  EXPECT_TRUE(entries[0]["query"].empty());
}

TEST(RelayRequest, ReadsTheHeadAndTheBodyByTheRules) {
  struct Case {
    std::string name;
    std::string input;
    std::optional<std::string> error;
    std::string method, target, body;
  };
  const std::string huge_head = "GET / HTTP/1.1\r\nX: " + std::string(100'000, 'a') + "\r\n\r\n";
  const Case cases[] = {
      {"plain", "GET /v1/models?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", {}, "GET", "/v1/models?x=1", ""},
      {"no blank in the line", "GET\r\n\r\n", {}, "GET", "", ""},
      {"body to its length", "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcd", {}, "POST", "/", "ab"},
      {"plus sign", "POST / HTTP/1.1\r\ncontent-LENGTH: +3\r\n\r\nabcd", {}, "POST", "/", "abc"},
      {"not a number", "POST / HTTP/1.1\r\nContent-Length: 3x\r\n\r\nabcd", {}, "POST", "/", ""},
      {"negative", "POST / HTTP/1.1\r\nContent-Length: -3\r\n\r\nabcd", {}, "POST", "/", ""},
      {"overflow", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\nab", {}, "POST", "/", ""},
      {"short body stays short", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nab", {}, "POST", "/", "ab"},
      {"too large", "POST / HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n", "body too large", "", "", ""},
      {"ends before the head", "GET / HTTP/1.1\r\n", "closed", "", "", ""},
      {"head too large", huge_head, "header too large", "", "", ""},
  };
  for (const auto& c : cases) {
    std::size_t offset = 0;
    std::vector<std::size_t> sizes;
    auto request = read_request([&](char* buffer, std::size_t size) -> Result<std::size_t> {
      sizes.push_back(size);
      const std::size_t count = std::min(size, c.input.size() - offset);
      std::memcpy(buffer, c.input.data() + offset, count);
      offset += count;
      return count;
    });
    for (std::size_t size : sizes) EXPECT_LE(size, kReadPiece) << c.name;
    if (c.error) {
      ASSERT_FALSE(request) << c.name;
      EXPECT_EQ(request.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(request) << c.name << ": " << request.error();
    EXPECT_EQ(request->method, c.method) << c.name;
    EXPECT_EQ(request->target, c.target) << c.name;
    EXPECT_EQ(request->body, c.body) << c.name;
  }
}

TEST(RelayRequest, SizeIsKnownOnceTheHeadIsThere) {
  struct Case {
    std::string name;
    std::string received;
    std::optional<std::size_t> size;
  };
  const std::string head = "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  const std::string unfinished = "GET / HTTP/1.1\r\nX: " + std::string(70'000, 'a');
  const Case cases[] = {
      {"part of a head", "GET / HTTP/1.1\r\n", std::nullopt},
      {"head without a body", "GET / HTTP/1.1\r\n\r\n", 18},
      {"head and part of its body", head + "ab", head.size() + 5},
      {"a body not a number counts 0", "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\nab", 38},
      {"body too large: at once", "POST / HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n", 44},
      {"head too large: at once", unfinished, unfinished.size()},
  };
  for (const auto& c : cases) EXPECT_EQ(request_size(c.received), c.size) << c.name;
}

TEST(RelayRequest, HeadersKeepTheirCaseAndAreTrimmed) {
  const std::string input = "GET / HTTP/1.1\r\nX-Name :  value \r\nno colon here\r\nA: b: c\r\n\r\n";
  std::size_t offset = 0;
  auto request = read_request([&](char* buffer, std::size_t size) -> Result<std::size_t> {
    const std::size_t count = std::min(size, input.size() - offset);
    std::memcpy(buffer, input.data() + offset, count);
    offset += count;
    return count;
  });
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->headers, (std::vector<std::pair<std::string, std::string>>{{"X-Name", "value"}, {"A", "b: c"}}));
}

TEST(RelayReply, JsonAnswersStayValidWithQuotes) {
  EXPECT_EQ(error_body(R"(say "hi")"), R"({"error":{"message":"say \"hi\""}})");
}

TEST(UrlJoin, ResolvesReferencesAgainstABase) {
  const auto base = *url::parse("https://class.example:8443/api/v1/?q=1#f");
  struct Case {
    std::string reference;
    std::string expected;
  };
  const Case cases[] = {
      {"models", "https://class.example:8443/api/v1/models"},
      {"chat/completions", "https://class.example:8443/api/v1/chat/completions"},
      {"/api/v1/", "https://class.example:8443/api/v1/"},
      {"../x", "https://class.example:8443/api/x"},
      {"?z", "https://class.example:8443/api/v1/?z"},
      {"#g", "https://class.example:8443/api/v1/?q=1#g"},
      {"//other.example/p", "https://other.example/p"},
      {"http://else.example/", "http://else.example/"},
  };
  for (const auto& c : cases) {
    auto joined = url::join(base, c.reference);
    ASSERT_TRUE(joined) << c.reference << ": " << joined.error();
    EXPECT_EQ(joined->serialize(), c.expected) << c.reference;
  }
  EXPECT_FALSE(url::join(*url::parse("mailto:someone@example.com"), "models"));
}

}  // namespace
}  // namespace orvane::devserver
