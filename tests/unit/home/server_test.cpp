/*
 * Checks how the class server's origin is picked and how a probe of it is reported. The first
 * tests set environment variables and a stored choice, then compare the origins that come back at
 * once. The probe tests work asynchronously: they start a loopback server or take a port just
 * closed, call probe_server, and wait for the "home-server" event before looking at its payload.
 * Where the activity log matters, they also wait for the runtime to go idle, so that a line
 * written after the event is not missed.
 */
#include "home/server.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/home_app.h"

namespace orvane::home {
namespace {

using testing::HomeApp;

const std::string kDefault(builtin_class_server);

TEST(Server, DefaultServer) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {"unset", std::nullopt, kDefault},
      {"empty", "", kDefault},
      {"blanks", "  \t ", kDefault},
      {"https with capitals, default port, path and query", "https://Class.EXAMPLE:443/a/b?c=d", "https://class.example"},
      {"trailing slash", "http://localhost:8080/", "http://localhost:8080"},
      {"a word with blanks", "  class-server  ", "  class-server  "},
      {"opaque origin", "mailto:teacher@example.com", "mailto:teacher@example.com"},
  };
  for (const Case& c : cases) {
    test_support::ScopedEnvironment environment;
    if (c.value)
      environment.set("ORVANE_SERVER", *c.value);
    else
      environment.unset("ORVANE_SERVER");
    EXPECT_EQ(default_server(), c.expected) << c.name;
  }
}

TEST(Server, AllowedOrigins) {
  test_support::ScopedEnvironment environment;
  environment.unset("ORVANE_SERVER");
  environment.unset("ORVANE_ALLOWED_SERVERS");
  EXPECT_EQ(allowed_origins(), std::vector<std::string>{kDefault});
  // The list is split at commas and its pieces are trimmed. The empty piece and "word" are
  // dropped, and the other two are reduced to origins behind the default.
  environment.set("ORVANE_ALLOWED_SERVERS", " https://Other.example ,,word, http://127.0.0.1:5173/x/y");
  EXPECT_EQ(allowed_origins(), (std::vector<std::string>{kDefault, "https://other.example", "http://127.0.0.1:5173"}));
  // Duplicates are kept: naming the default again yields it twice.
  environment.set("ORVANE_ALLOWED_SERVERS", kDefault);
  EXPECT_EQ(allowed_origins(), (std::vector<std::string>{kDefault, kDefault}));
  // The first entry follows ORVANE_SERVER, so the built-in server is now present only because
  // ORVANE_ALLOWED_SERVERS names it.
  environment.set("ORVANE_SERVER", "http://localhost:9");
  EXPECT_EQ(allowed_origins(), (std::vector<std::string>{"http://localhost:9", kDefault}));
}

TEST(Server, CurrentServerFallsBackToTheDefault) {
  HomeApp home;
  home.folders.environment.set("ORVANE_SERVER", "http://localhost:9/");
  EXPECT_EQ(current_server(home.app()), "http://localhost:9");
  // A stored choice wins over the environment; the headless app below does not have it and gets
  // the environment's origin.
  home.state().set_server("https://chosen.example");
  EXPECT_EQ(current_server(home.app()), "https://chosen.example");
  EXPECT_EQ(current_server(test_support::headless_app(nullptr).app), "http://localhost:9");
}

void reply(int connection, const std::string& status) {
  // Zero length and "close" tell the client that the answer is complete. MSG_NOSIGNAL makes a send
  // to a closed connection return an error instead of raising SIGPIPE, which would end the test
  // program.
  std::string text = "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)::send(connection, text.data(), text.size(), MSG_NOSIGNAL);
}

TEST(Server, ProbeCountsAnyAnswerAsReachable) {
  test_support::LoopbackServer server(
      [](int connection, const test_support::ReceivedRequest&, const rt::CancelToken&) {
        // Even a 500 proves that something answers, so the status does not matter.
        reply(connection, "500 Internal Server Error");
      });
  HomeApp home;
  std::string origin = server.url("");
  home.folders.environment.set("ORVANE_SERVER", origin);
  probe_server(home.app(), origin);
  ASSERT_TRUE(home.wait_for_events("home-server", 1));
  auto event = home.events("home-server")[0];
  EXPECT_EQ(event.target, "main");
  EXPECT_EQ(event.payload, R"({"server":")" + origin + R"(","reachable":true})");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/desktop/explorer");
  ASSERT_TRUE(rt::wait_idle(std::chrono::seconds(20)));
  EXPECT_EQ(home.activity_log().find("unreachable"), std::string::npos);
}

TEST(Server, ProbeOfAClosedPortIsLoggedAndReportedUnreachable) {
  std::string origin;
  {
    // Leaving this scope destroys the server, which leaves an origin whose port was just valid but
    // no longer has a listener.
    test_support::LoopbackServer closed([](int, const test_support::ReceivedRequest&, const rt::CancelToken&) {});
    origin = closed.url("");
  }
  HomeApp home;
  home.folders.environment.set("ORVANE_SERVER", origin);
  probe_server(home.app(), origin);
  ASSERT_TRUE(home.wait_for_events("home-server", 1));
  EXPECT_EQ(home.events("home-server")[0].payload, R"({"server":")" + origin + R"(","reachable":false})");
  // The line goes to the activity log itself, never through a caller's sink
  // that the probe's task could outlive.
  ASSERT_TRUE(rt::wait_idle(std::chrono::seconds(20)));
  EXPECT_TRUE(home.all_lines().empty());
  const std::string log = home.activity_log();
  EXPECT_NE(log.find(" unreachable " + origin + ": "), std::string::npos) << log;
}

TEST(Server, ProbeOfAServerNoLongerInUseSendsNothing) {
  test_support::LoopbackServer server(
      [](int connection, const test_support::ReceivedRequest&, const rt::CancelToken&) {
        reply(connection, "404 Not Found");
      });
  HomeApp home;
  std::string origin = server.url("");
  home.folders.environment.set("ORVANE_SERVER", origin);
  // The stored choice now differs from the probed origin, so the answer to that probe must not be
  // reported.
  home.state().set_server("http://127.0.0.1:1");
  probe_server(home.app(), origin);
  // Wait for the request, then for a second probe (still current) to report:
  // probes run in start order on an idle runtime, the first had its chance.
  for (int i = 0; i < 2000 && server.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  probe_server(home.app(), "http://127.0.0.1:1");
  ASSERT_TRUE(home.wait_for_events("home-server", 1));
  // One event satisfies the wait above; the pause gives a late event from the first probe time to
  // show up in the loop below.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const auto& event : home.events("home-server"))
    EXPECT_EQ(event.payload, R"({"server":"http://127.0.0.1:1","reachable":false})");
}

}  // namespace
}  // namespace orvane::home
