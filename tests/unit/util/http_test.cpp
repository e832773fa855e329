/*
 * Runs the HTTP client against a loopback server over real sockets. The server hands each request
 * it reads to a handler function, which picks a reply by the target and writes it as raw text; the
 * test then checks what http::send or http::stream made of it. The Http fixture uses handle, whose
 * ordinary replies close the connection, while the HttpKeptAlive tests use handlers that leave it
 * open and look at how connections are reused. Long waits in the handlers sleep on the server's
 * stop token, so they can be cut short.
 */
#include "util/http.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "support/loopback_server.h"
#include "util/fd.h"
#include "util/process.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;
using test_support::Connections;
using test_support::LoopbackServer;
using test_support::ReceivedRequest;

// MSG_NOSIGNAL keeps a write to a connection the client has already closed from raising SIGPIPE,
// which would end the whole test process. Tests that cancel or time out close early in just this
// way.
void write_text(int connection, const std::string& text) { (void)::send(connection, text.data(), text.size(), MSG_NOSIGNAL); }

// Content-Length tells the client where the body ends, and Connection: close tells it not to send
// another request here. X-Test is there for the header lookups in the status test.
void reply(int connection, const std::string& status_line, const std::string& content_type, const std::string& body) {
  write_text(connection, "HTTP/1.1 " + status_line + "\r\nContent-Type: " + content_type + "\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nX-Test: Yes\r\nConnection: close\r\n\r\n" + body);
}

// Writes the size in hex, a line end, the data and another line end, so "partial" goes out as
// "7\r\npartial\r\n". The chunk must not be empty, because a size of 0 marks the end of the body.
void write_chunk(int connection, const std::string& chunk) {
  // A 64-bit size has at most 16 hex digits; with CR, LF and the final zero that makes 19 bytes.
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  write_text(connection, size + chunk + "\r\n");
}

// Holds every byte value once, in order, so zero, CR, LF and the bytes above 127 are all carried
// through a body.
std::string all_bytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

// The routes the tests ask for.
void handle(int connection, const ReceivedRequest& request, const rt::CancelToken& stop) {
  const std::string& target = request.target;
  if (target == "/echo") {
    json headers = json::object();
    // A name that is sent twice keeps only its last value in the echo.
    for (const auto& [name, value] : request.headers) headers[name] = value;
    reply(connection, "200 OK", "application/json",
          dump_json(json{{"method", request.method}, {"headers", headers}, {"body", request.body}}));
  } else if (target.starts_with("/status/")) {
    // The prefix is 8 characters long, so "/status/404" leaves "404". stoi throws when no number
    // follows, so the tests must ask with digits.
    const int status = std::stoi(target.substr(8));
    reply(connection, http::status_text(status), "text/plain", "status body");
  } else if (target == "/custom-reason") {
    // Not the standard phrase for 200, so the test can tell that the client reports the one the
    // server sent.
    reply(connection, "200 Fine Thanks", "text/plain", "");
  } else if (target == "/bytes") {
    reply(connection, "200 OK", "application/octet-stream", all_bytes());
  } else if (target == "/big") {
    reply(connection, "200 OK", "text/plain", std::string(100000, 'b'));
  } else if (target == "/slow") {
    // Far longer than the limits the tests set, so the client gives up before any part of a reply
    // is sent.
    rt::sleep_for(10s, stop);
    reply(connection, "200 OK", "text/plain", "late");
  } else if (target == "/chunks") {
    write_text(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (const char* chunk : {"first", "second", "third"}) {
      write_chunk(connection, chunk);
      // The pauses make it likely, though not certain, that the chunks arrive one by one.
      rt::sleep_for(50ms, stop);
    }
    // A chunk of size zero and an empty line end a chunked body.
    write_text(connection, "0\r\n\r\n");
  } else if (target == "/stall") {
    // Sends a head and 7 bytes but no closing chunk, so the client is left in the middle of a
    // body. The tests for low speed, handler errors and cancelling need this state.
    write_text(connection, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    write_chunk(connection, "partial");
    rt::sleep_for(30s, stop);
  } else if (target == "/redirect") {
    // The Location has no host, so a client that follows it has to resolve it against the address
    // it asked.
    write_text(connection, "HTTP/1.1 302 Found\r\nLocation: /echo\r\nContent-Length: 0\r\n\r\n");
  } else {
    reply(connection, "404 Not Found", "text/plain", "no route");
  }
}

// Each test gets a server of its own, so requests() holds nothing from the other tests.
class Http : public ::testing::Test {
 protected:
  LoopbackServer server{handle};
};

TEST_F(Http, StatusAndReasonPhrases) {
  struct Case {
    std::string path;
    int status;
    std::string reason;
  };
  const Case cases[] = {
      {"/status/200", 200, "OK"},
      {"/status/404", 404, "Not Found"},
      {"/status/500", 500, "Internal Server Error"},
      {"/status/503", 503, "Service Unavailable"},
      {"/custom-reason", 200, "Fine Thanks"},
  };
  for (const auto& c : cases) {
    auto response = http::send({.url = server.url(c.path)});
    ASSERT_TRUE(response.has_value()) << c.path << ": " << response.error();
    EXPECT_EQ(response->status, c.status) << c.path;
    EXPECT_EQ(response->reason, c.reason) << c.path;
    // Sent as X-Test and looked up as X-TEST, since header names don't depend on case.
    EXPECT_EQ(response->header("X-TEST"), "Yes") << c.path;
    EXPECT_EQ(response->header("content-type"), "text/plain") << c.path;
  }
}

TEST(HttpReason, StandardPhrases) {
  struct Case {
    int status;
    std::string text;
  };
  // 599 has no standard phrase. status_text fills the gap with a placeholder, while reason_phrase
  // answers with an empty string.
  const Case cases[] = {{200, "200 OK"}, {404, "404 Not Found"}, {500, "500 Internal Server Error"},
                        {429, "429 Too Many Requests"}, {599, "599 <unknown status code>"}};
  for (const auto& c : cases) EXPECT_EQ(http::status_text(c.status), c.text) << c.status;
  EXPECT_EQ(http::reason_phrase(599), "");
}

TEST_F(Http, SendsMethodHeadersUserAgentAndJsonBody) {
  http::Request request = http::json_request("POST", server.url("/echo"), json{{"model", "default"}, {"n", 1}});
  request.headers.emplace_back("x-orvane-kind", "agent");
  request.headers.emplace_back("Cookie", "session=abc");
  request.user_agent = "Orvane/0.2.15";
  auto response = http::send(request);
  ASSERT_TRUE(response.has_value()) << response.error();
  ASSERT_TRUE(response->ok());
  auto echoed = parse_json(response->body);
  ASSERT_TRUE(echoed.has_value()) << response->body;
  EXPECT_EQ((*echoed)["method"], "POST");
  EXPECT_EQ((*echoed)["body"], R"({"model":"default","n":1})");
  const json& headers = (*echoed)["headers"];
  // The test adds no content type itself; this one comes from json_request.
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_EQ(headers["x-orvane-kind"], "agent");
  EXPECT_EQ(headers["cookie"], "session=abc");
  EXPECT_EQ(headers["user-agent"], "Orvane/0.2.15");
  // With Expect: 100-continue a client holds its body back until the server agrees or a wait runs
  // out, so the header must not be sent.
  EXPECT_FALSE(headers.contains("expect"));
}

TEST_F(Http, HeadersThatWouldAddLinesAreRefused) {
  struct Case {
    http::Headers headers;
    std::string user_agent;
    std::string error;
  };
  // A line break in a name, value or user agent would end the header line early:
  // "a=1\r\nX-Injected: yes" would reach the server as two headers. A colon inside a name would
  // end the name too soon, and an empty name is no header at all.
  const Case cases[] = {
      {{{"Cookie", "a=1\r\nX-Injected: yes"}}, "", "invalid header \"Cookie\""},
      {{{"X-Name\nOther", "v"}}, "", "invalid header \"X-Name\nOther\""},
      {{{"Bad:Name", "v"}}, "", "invalid header \"Bad:Name\""},
      {{{"", "v"}}, "", "invalid header \"\""},
      {{}, "Agent\r\nX-Injected: yes", "invalid user agent"},
  };
  for (const auto& c : cases) {
    auto response = http::send({.url = server.url("/echo"), .headers = c.headers, .user_agent = c.user_agent});
    ASSERT_FALSE(response.has_value()) << c.error;
    EXPECT_EQ(response.error(), c.error);
  }
  // The refusal has to come before sending, so the server must not have seen even one request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Http, ByteBodiesBothWays) {
  auto upload = http::send({.method = "PUT", .url = server.url("/echo"), .headers = {{"Content-Type", "application/octet-stream"}},
                            .body = all_bytes()});
  ASSERT_TRUE(upload.has_value()) << upload.error();
  auto echoed = parse_json(upload->body);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ((*echoed)["method"], "PUT");
  // One byte for each value, which shows that the zero at the start didn't cut the body short.
  EXPECT_EQ((*echoed)["headers"]["content-length"], "256");

  // Some client libraries add a form content type to a POST by themselves. Here none may appear
  // unless the caller sets it.
  auto post_without_type = http::send({.method = "POST", .url = server.url("/echo"), .body = "raw"});
  ASSERT_TRUE(post_without_type.has_value());
  EXPECT_FALSE((*parse_json(post_without_type->body))["headers"].contains("content-type"));

  auto download = http::send({.url = server.url("/bytes")});
  ASSERT_TRUE(download.has_value()) << download.error();
  EXPECT_EQ(download->body, all_bytes());
}

// The limit is inclusive: the 100000 byte body fails at 1000 and passes at exactly 100000.
TEST_F(Http, MaximumBodySize) {
  auto too_big = http::send({.url = server.url("/big")}, {.max_body_bytes = 1000});
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error(), "response too large");
  auto fits = http::send({.url = server.url("/big")}, {.max_body_bytes = 100000});
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_EQ(fits->body.size(), 100000u);
}

TEST_F(Http, TotalTimeLimit) {
  // The route stays silent for 10 seconds, so the limit runs out while the client still waits for
  // the head.
  auto response = http::send({.url = server.url("/slow"), .total_timeout = 300ms});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "timed out");
}

TEST_F(Http, LowSpeedLimit) {
  // After its 7 bytes the route goes quiet, so the rate stays under 1000 bytes a second for the
  // whole second allowed. No total limit is given here, which leaves the speed rule to end the
  // transfer.
  auto response = http::send({.url = server.url("/stall"), .low_speed_time = 1s, .low_speed_bytes = 1000});
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), "timed out");
}

TEST_F(Http, StreamsChunksAfterTheHead) {
  // The head and the chunks go into one list, so their order is checked along with their content.
  std::vector<std::string> events;
  auto head = http::stream(
      {.url = server.url("/chunks")},
      [&](const http::Response& response) -> Status {
        events.push_back("head " + std::to_string(response.status) + " " + response.header("content-type").value_or(""));
        return {};
      },
      [&](std::string_view chunk) -> Status {
        events.emplace_back(chunk);
        return {};
      });
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(head->status, 200);
  // The bytes went to the chunk handler, so the returned response carries none of them.
  EXPECT_TRUE(head->body.empty());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "head 200 text/event-stream");
  std::string joined;
  // Starts at 1 to skip the head. The pieces are joined because a handler call need not match one
  // chunk from the server; the bytes may arrive split or together.
  for (std::size_t i = 1; i < events.size(); ++i) joined += events[i];
  EXPECT_EQ(joined, "firstsecondthird");
}

TEST_F(Http, HandlerErrorsStopTheStream) {
  // The chunk handler fails on the first data, and its text comes back unchanged as the error of
  // the whole call, although the server has not finished.
  auto head = http::stream(
      {.url = server.url("/stall")}, [](const http::Response&) -> Status { return {}; },
      [](std::string_view) -> Status { return fail("bad event"); });
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error(), "bad event");

  // Here the head handler refuses, which lets a caller turn a bad status into an error without
  // taking in the body.
  auto refused = http::stream(
      {.url = server.url("/status/404")}, [](const http::Response& response) -> Status { return fail("status " + std::to_string(response.status)); },
      [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "status 404");
}

TEST_F(Http, CancelDuringAStalledResponse) {
  std::atomic<bool> got_chunk = false;
  http::Request request{.url = server.url("/stall")};
  // Turns true only after the chunk has arrived, so the cancel takes effect during the silence
  // that follows and not before the transfer has begun.
  request.cancelled = [&] { return got_chunk.load(); };
  auto head = http::stream(
      request, [](const http::Response&) -> Status { return {}; },
      [&](std::string_view chunk) -> Status {
        EXPECT_EQ(chunk, "partial");
        got_chunk = true;
        return {};
      });
  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error(), "cancelled");
  EXPECT_TRUE(got_chunk);

  // A whole-response request waiting for a reply is cancelled too.
  rt::CancelToken cancel;
  // Works on a copy of the token. The request asks another copy, so both have to share one state
  // for the cancel to reach it.
  auto canceller = rt::spawn([cancel] {
    // Never cancelled, so the sleep lasts its full 100 ms and the request is most likely waiting
    // for a reply by then.
    rt::CancelToken idle;
    rt::sleep_for(100ms, idle);
    cancel.cancel();
  });
  auto waiting = http::send({.url = server.url("/slow"), .cancelled = [cancel] { return cancel.is_cancelled(); }});
  // Waits for the task before the next ASSERT, which could return from the test early.
  canceller.get();
  ASSERT_FALSE(waiting.has_value());
  EXPECT_EQ(waiting.error(), "cancelled");
}

TEST_F(Http, ChildrenDoNotInheritTheConnection) {
  std::string child_descriptors;
  auto head = http::stream(
      {.url = server.url("/stall")}, [](const http::Response&) -> Status { return {}; },
      [&](std::string_view) -> Status {
        // Runs while the connection is still open. $$ is the pid of the started shell, and a
        // socket it had inherited would be listed as "socket:[...]".
        auto listing = process::run_capture({.argv = {"/bin/sh", "-c", "ls -l /proc/$$/fd"}}, {.timeout = 10s});
        if (!listing) return fail(listing.error());
        child_descriptors = listing->stdout_text;
        // Ends the stalled stream. The word also tells this planned end from a listing that
        // failed.
        return fail("done");
      });
  ASSERT_FALSE(head.has_value());
  ASSERT_EQ(head.error(), "done");
  EXPECT_EQ(child_descriptors.find("socket:"), std::string::npos) << child_descriptors;
}

TEST_F(Http, RedirectsOnlyWhenAsked) {
  auto plain = http::send({.url = server.url("/redirect")});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->status, 302);
  EXPECT_EQ(plain->header("location"), "/echo");
  auto followed = http::send({.url = server.url("/redirect"), .follow_redirects = true});
  ASSERT_TRUE(followed.has_value()) << followed.error();
  EXPECT_EQ(followed->status, 200);
  // The URL is that of the last response, after the redirect, and not the one first asked for.
  EXPECT_EQ(followed->url, server.url("/echo"));
}

TEST(HttpConnect, RefusedAndUnansweredConnections) {
  // A port nobody listens on: bind one, then close it.
  std::string refused_url;
  {
    auto listener = socket::listen_loopback();
    ASSERT_TRUE(listener.has_value());
    // The port is read while the listener is open; the end of this block closes it, so nothing
    // listens there when the request goes out.
    refused_url = "http://127.0.0.1:" + std::to_string(*socket::local_port(listener->get())) + "/";
  }
  auto refused = http::send({.url = refused_url, .connect_timeout = 2s});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("connect: ")) << refused.error();

  // A listener whose queue is full never answers a new connection.
  auto listener = socket::listen_loopback(0, 0);
  ASSERT_TRUE(listener.has_value());
  const auto port = *socket::local_port(listener->get());
  std::vector<Fd> fillers;
  // Linux still queues a connection with a backlog of 0, so these connects use up the room until
  // one fails, with 8 as the upper bound. The vector keeps them open while the request below runs.
  for (int i = 0; i < 8; ++i) {
    auto filler = socket::connect_tcp("127.0.0.1", port, 100ms);
    if (!filler) break;
    fillers.push_back(std::move(*filler));
  }
  auto unanswered = http::send({.url = "http://127.0.0.1:" + std::to_string(port) + "/", .connect_timeout = 300ms});
  ASSERT_FALSE(unanswered.has_value());
  // The "connect: " in front tells this apart from the total limit, which reports "timed out"
  // alone.
  EXPECT_EQ(unanswered.error(), "connect: timed out");

  // A file URL names something on the local disk, not an HTTP server. Any error will do here.
  auto bad_scheme = http::send({.url = "file:///etc/passwd"});
  ASSERT_FALSE(bad_scheme.has_value());
}

// Kept-alive connections. Replies here leave the connection open, so the
// server serves the next request the client sends on it.

void reply_kept(int connection, const ReceivedRequest& request) {
  const std::string body = request.method + " " + request.target + " " + request.body;
  // A HEAD reply gives the length but must not carry the body. Bytes sent anyway would stay on the
  // open connection and be taken for the start of the next reply.
  write_text(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + (request.method == "HEAD" ? "" : body));
}

// Leaves the connection open after a complete reply. /stall and /slow never complete theirs, so
// they shut the connection down after the sleep; no further request could be answered properly on
// it.
void handle_kept(int connection, const ReceivedRequest& request, const rt::CancelToken& stop) {
  if (request.target == "/stall") {
    write_text(connection, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    write_chunk(connection, "partial");
    rt::sleep_for(30s, stop);
    ::shutdown(connection, SHUT_RDWR);
  } else if (request.target == "/slow") {
    rt::sleep_for(10s, stop);
    ::shutdown(connection, SHUT_RDWR);
  } else if (request.target == "/big") {
    write_text(connection, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b'));
  } else {
    reply_kept(connection, request);
  }
}

// A server whose idle limit ends each connection just as a second request
// arrives on it: the request is read and never answered.
void drop_after_first(int connection, const ReceivedRequest& request, const rt::CancelToken&) {
  // The count starts at 1, so the first request on a connection is answered, and a later one sees
  // it close without a single byte of reply.
  if (request.on_connection > 1) {
    ::shutdown(connection, SHUT_RDWR);
    return;
  }
  reply_kept(connection, request);
}

http::Request request_of(std::string method, std::string url, std::string body = {}) {
  return {.method = std::move(method), .url = std::move(url), .body = std::move(body)};
}

TEST(HttpKeptAlive, OneConnectionServesRequestsInTurn) {
  LoopbackServer server{handle_kept, Connections::kept_alive};
  struct Case {
    const char* name;
    http::Request request;
    std::string expected;
  };
  // The rows run in order over the same connection, so bytes left over from one would spoil the
  // next. The GET after the HEAD checks this for a reply without a body.
  const Case cases[] = {
      {"get", request_of("GET", server.url("/a")), "GET /a "},
      {"post", request_of("POST", server.url("/b"), "{\"x\":1}"), "POST /b {\"x\":1}"},
      {"put bytes", request_of("PUT", server.url("/c"), all_bytes()), "PUT /c " + all_bytes()},
      {"head", request_of("HEAD", server.url("/d")), ""},
      {"get again", request_of("GET", server.url("/e?q=1")), "GET /e?q=1 "},
  };
  for (const Case& c : cases) {
    auto response = http::send(c.request);
    ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error();
    EXPECT_EQ(response->status, 200) << c.name;
    EXPECT_EQ(response->body, c.expected) << c.name;
  }
  std::string streamed;
  auto head = http::stream(
      request_of("GET", server.url("/f")), [](const http::Response&) -> Status { return {}; },
      [&](std::string_view chunk) -> Status {
        streamed += chunk;
        return {};
      });
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(streamed, "GET /f ");
  // Five sends and one stream came over a single connection, so both calls draw on the same kept
  // one.
  EXPECT_EQ(server.accepted(), 1u);
}

TEST(HttpKeptAlive, ConnectionTheServerDroppedIsRetriedOnANewOne) {
  LoopbackServer server{drop_after_first, Connections::kept_alive};
  struct Case {
    const char* name;
    http::Request request;
    std::string expected;
  };
  // After the first row, a request can go out on the kept connection, lose it and be sent again on
  // a new one. POST and PUT have to arrive the second time with their bodies whole.
  const Case cases[] = {
      {"first get", request_of("GET", server.url("/a")), "GET /a "},
      {"get", request_of("GET", server.url("/b")), "GET /b "},
      {"post", request_of("POST", server.url("/c"), "{\"claim\":true}"), "POST /c {\"claim\":true}"},
      {"put", request_of("PUT", server.url("/d"), "bytes"), "PUT /d bytes"},
  };
  for (const Case& c : cases) {
    auto response = http::send(c.request);
    ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error();
    EXPECT_EQ(response->body, c.expected) << c.name;
  }
  // Each request was answered once, each on a connection of its own.
  std::size_t answered = 0;
  // Counts only the requests that drop_after_first answered. /b, for instance, may arrive as the
  // second request on one connection, unanswered, and then as the first on the next.
  for (const ReceivedRequest& received : server.requests()) answered += received.on_connection == 1 ? 1 : 0;
  EXPECT_EQ(answered, std::size(cases));
}

TEST(HttpKeptAlive, ConnectionOfAnUnfinishedTransferIsNotReused) {
  LoopbackServer server{handle_kept, Connections::kept_alive};
  struct Case {
    const char* name;
    // Held as a function so that the request runs inside the loop, after /before, and not while
    // the table is being built.
    std::function<Result<http::Response>()> unfinished;
    std::string error;
  };
  const auto ignore_head = [](const http::Response&) -> Status { return {}; };
  const Case cases[] = {
      {"total limit on a kept connection", [&] { return http::send({.url = server.url("/slow"), .total_timeout = 300ms}); },
       "timed out"},
      {"low speed", [&] { return http::send({.url = server.url("/stall"), .low_speed_time = 1s, .low_speed_bytes = 1000}); },
       "timed out"},
      {"too large", [&] { return http::send({.url = server.url("/big")}, {.max_body_bytes = 1000}); }, "response too large"},
      {"handler error",
       [&] {
         return http::stream({.url = server.url("/stall")}, ignore_head,
                             [](std::string_view) -> Status { return fail("bad event"); });
       },
       "bad event"},
      {"cancelled stream",
       [&] {
         // May live inside this lambda although the handlers refer to it, because stream has
         // returned before it goes out of scope.
         std::atomic<bool> got_chunk = false;
         http::Request request{.url = server.url("/stall")};
         request.cancelled = [&] { return got_chunk.load(); };
         return http::stream(request, ignore_head, [&](std::string_view) -> Status {
           got_chunk = true;
           return {};
         });
       },
       "cancelled"},
  };
  for (const Case& c : cases) {
    // Leaves behind a kept connection that the unfinished request can then use.
    auto before = http::send({.url = server.url("/before")});
    ASSERT_TRUE(before.has_value()) << c.name << ": " << before.error();
    auto failed = c.unfinished();
    ASSERT_FALSE(failed.has_value()) << c.name;
    EXPECT_EQ(failed.error(), c.error) << c.name;
    // On a reused connection, the rest of the 100000 b's could end up in this reply, or a stalled
    // server could keep it waiting. The 5 second limit turns such a wait into a failure.
    auto after = http::send({.url = server.url("/after"), .total_timeout = 5s});
    ASSERT_TRUE(after.has_value()) << c.name << ": " << after.error();
    EXPECT_EQ(after->body, "GET /after ") << c.name;
  }
}

TEST(HttpKeptAlive, ConcurrentThreadsEachKeepTheirOwn) {
  LoopbackServer server{handle_kept, Connections::kept_alive};
  constexpr int kThreads = 4;
  constexpr int kRequests = 20;
  std::vector<rt::Task<std::vector<std::string>>> workers;
  for (int thread = 0; thread < kThreads; ++thread) {
    // The thread number is copied because the loop goes on changing it. The server can be taken by
    // reference, as the test waits for the workers before it goes away.
    workers.push_back(rt::spawn([&server, thread] {
      // Problems are gathered and handed back, so the checks themselves run on the test's own
      // thread.
      std::vector<std::string> failures;
      for (int i = 0; i < kRequests; ++i) {
        // No two requests share a path, so a reply that reached the wrong thread would not match.
        const std::string path = "/t" + std::to_string(thread) + "/" + std::to_string(i);
        auto response = i % 2 == 0 ? http::send({.url = server.url(path)})
                                   : http::send(http::json_request("POST", server.url(path), json{{"i", i}}));
        // Even numbers are GETs and odd ones POSTs: thread 2 expects "GET /t2/4 " for i = 4 and
        // "POST /t2/5 {"i":5}" for i = 5.
        const std::string expected = (i % 2 == 0 ? "GET " : "POST ") + path + (i % 2 == 0 ? " " : " {\"i\":" + std::to_string(i) + "}");
        if (!response) failures.push_back(path + ": " + response.error());
        else if (response->body != expected) failures.push_back(path + ": " + response->body);
      }
      return failures;
    }));
  }
  for (auto& worker : workers) {
    const std::vector<std::string> failures = worker.get();
    // The message is built only when the check fails, so front() is called only on a list that has
    // an entry.
    EXPECT_TRUE(failures.empty()) << failures.front();
  }
  // No more connections than requests that ran at once.
  EXPECT_LE(server.accepted(), static_cast<std::size_t>(kThreads));
}

}  // namespace
