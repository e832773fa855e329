// The team server client against the test class server: request shapes,
// reply reading, refusals, cookies; and the device id file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "support/classroom.h"
#include "support/environment.h"
#include "support/files.h"
#include "team/api.h"

namespace orvane::team {
namespace {

namespace fs = std::filesystem;

// Project, activity and device, in the order the lease body below shows them.
const TeamIds kIds{"p1", "a1", "dev-1"};

// The environment is declared before the class server because the server's folder lies inside it.
// Destruction runs the other way round, so the server goes before its folder does.
struct Server {
  test_support::TempEnvironment env{};
  test_support::Classroom classroom;
  explicit Server(const json& script = nullptr) : classroom(env.root / "server", script) {}
  // The base address carries a path on purpose: requests must still arrive under /api, with
  // nothing of /some/path in front.
  std::shared_ptr<HttpApi> client(std::string cookie = "sid=alice") const {
    auto api = HttpApi::make(classroom.origin() + "/some/path", [cookie] { return cookie; });
    EXPECT_TRUE(api) << api.error();
    (*api)->refresh();
    return *api;
  }
};

// The order of choice is error.message, then `error` as text, then `message`. Other JSON is quoted
// as it came, cut to 200 characters, while HTML, an empty body and null leave the status alone.
TEST(RefusalMessage, TableOfBodies) {
  // This makes 308 characters: 6 before the run of a's, 300 in it and 2 after. The cut at 200
  // therefore falls inside the run.
  std::string long_body = R"({"x":")" + std::string(300, 'a') + R"("})";
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {"error.message", 403, R"({"error":{"message":"x","code":1}})", "HTTP 403: x"},
      {"error text", 403, R"({"error":"x"})", "HTTP 403: x"},
      {"message", 403, R"({"message":"x"})", "HTTP 403: x"},
      {"error without message", 400, R"({"error":{"code":1}})", R"(HTTP 400: {"error":{"code":1}})"},
      {"error number, message", 409, R"({"error":5,"message":"m"})", "HTTP 409: m"},
      {"html page", 502, "<html><body>bad gateway</body></html>", "HTTP 502"},
      {"empty", 502, "", "HTTP 502"},
      {"null", 500, "null", "HTTP 500"},
      {"300 characters", 500, long_body, "HTTP 500: " + long_body.substr(0, 200)},
      {"404 no team", 404, R"({"error":{"message":"no team"}})", "HTTP 404: no team"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApiError::answer(c.status, refusal_message(c.body)).text(), c.text) << c.name;
  }
  // Characters, not bytes.
  std::string korean = R"([")";
  for (int i = 0; i < 250; ++i) korean += "가";
  korean += R"("])";
  auto message = refusal_message(korean);
  // Of the 200 characters kept, two are the one-byte `["` and 198 are Hangul syllables of three
  // bytes each, which gives 596 bytes. A cut by bytes would give 200 and could split a syllable.
  EXPECT_EQ(message.size(), 2 + 198 * 3u);
}

TEST(HttpApi, RequestsCarryTheCookieUserAgentAndSortedBody) {
  Server server;
  auto api = server.client();
  auto leased = api->lease(kIds, false, true, false);
  ASSERT_TRUE(leased) << leased.error().text();
  EXPECT_TRUE(leased->leader);
  auto log = server.classroom.log_of("/api/desktop/build/lease");
  ASSERT_EQ(log.size(), 1u);
  // The raw body is compared because a parsed one would no longer show the order in which the keys
  // were sent.
  EXPECT_EQ(log[0]["body_raw"],
            R"({"activityId":"a1","deviceId":"dev-1","force":false,"projectId":"p1","release":false,"takeover":true})");
  EXPECT_EQ(log[0]["headers"]["cookie"], "sid=alice");
  EXPECT_EQ(log[0]["headers"]["user-agent"], "Orvane/0.2.15");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
}

TEST(HttpApi, QueryPairsAreFormEncodedInOrder) {
  Server server(json{{"GET /api/desktop/build/orders/steps", json::array({{{"json", {{"steps", json::array()}}}}})}});
  auto api = server.client();
  // The id holds the characters that separate query pairs. Sent unencoded, it would arrive as
  // orderId "a" and a second parameter "b".
  auto steps = api->order_steps(kIds, "a&b= c");
  ASSERT_TRUE(steps) << steps.error().text();
  // The log keeps the query's order; read it as written.
  std::ifstream log(server.env.root / "server" / "classroom.log");
  std::string line;
  std::optional<ordered_json> entry;
  while (std::getline(log, line)) {
    auto parsed = parse_ordered_json(line);
    if (parsed && (*parsed)["path"] == "/api/desktop/build/orders/steps") entry = *parsed;
  }
  ASSERT_TRUE(entry);
  EXPECT_EQ(dump_json((*entry)["query"]), R"({"projectId":"p1","activityId":"a1","orderId":"a&b= c"})");
  EXPECT_EQ((*entry)["method"], "GET");
}

// The header must be missing altogether, not sent with an empty value. The server's own 401 text
// then reaches the caller.
TEST(HttpApi, EmptyCookieSendsNoHeader) {
  Server server;
  auto api = server.client("");
  auto state = api->fetch_state(kIds);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().text(), "HTTP 401: 로그인이 필요해요");
  auto log = server.classroom.log_of("/api/desktop/build/state");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0]["headers"].contains("cookie"));
}

// A line break in a cookie would end the header early and turn the rest into a line of its own.
// The refusal counts as a transport error, and the server's log shows that no request went out.
TEST(HttpApi, ACookieWithAControlByteIsRefusedBeforeSending) {
  Server server;
  for (std::string cookie : {std::string("sid=a\x01"), std::string("sid=a\x7f"), std::string("sid=a\nb")}) {
    auto api = server.client(cookie);
    auto state = api->fetch_state(kIds);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind, ApiError::Kind::transport);
  }
  EXPECT_TRUE(server.classroom.log_of("/api/desktop/build/state").empty());
  (void)server.client("sid=a\tb")->fetch_state(kIds);  // a TAB may stand in a header
  EXPECT_EQ(server.classroom.log_of("/api/desktop/build/state").size(), 1u);
}

// A success status is not enough. The error keeps that status and is of kind `answer`, since the
// server did reply. In the case of two values the first alone would be a valid lease, so the text
// after it must be noticed.
TEST(HttpApi, UnexpectedReplies) {
  struct Case {
    const char* name;
    json reply;
    std::uint16_t status;
  };
  const Case cases[] = {
      {"empty 200", {{"status", 200}, {"body", ""}}, 200},
      {"empty 204", {{"status", 204}, {"body", ""}}, 204},
      {"two JSON values", {{"status", 200}, {"body", R"({"leader":true} {})"}}, 200},
      {"missing leader", {{"status", 200}, {"json", {{"ttlSeconds", 5}}}}, 200},
  };
  for (const auto& c : cases) {
    // A fresh server per case keeps one case's scripted reply from serving the next.
    Server server(json{{"POST /api/desktop/build/lease", json::array({c.reply})}});
    auto reply = server.client()->lease(kIds, false, false, false);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().kind, ApiError::Kind::answer) << c.name;
    EXPECT_EQ(reply.error().status, c.status) << c.name;
    EXPECT_TRUE(reply.error().message.starts_with("unexpected reply: ")) << c.name << ": " << reply.error().message;
  }
  // A reply nobody reads must still be one JSON value.
  Server server(json{{"POST /api/desktop/build/board", json::array({{{"status", 200}, {"body", ""}}})}});
  auto posted = server.client()->post_board(kIds, json::object(), "o1");
  ASSERT_FALSE(posted);
  EXPECT_TRUE(posted.error().message.starts_with("unexpected reply: "));
}

TEST(HttpApi, TransportFailureAndBadBase) {
  // make() only checks the address, so it succeeds with nothing listening there; the failure comes
  // with the first request. The missing cookie function is accepted as well.
  auto api = HttpApi::make("http://127.0.0.1:1", nullptr);
  ASSERT_TRUE(api);
  auto state = (*api)->fetch_state(kIds);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().kind, ApiError::Kind::transport);
  EXPECT_FALSE(state.error().text().empty());
  EXPECT_FALSE(HttpApi::make("not a url", nullptr));
}

TEST(DeviceId, Files) {
  struct Case {
    const char* name;
    // nullopt means no file, and then the data folder is not created either, so load_device_id()
    // has to make both.
    std::optional<std::string> content;
    std::optional<std::string> id;  // nullopt: a new UUID
  };
  const Case cases[] = {
      {"trimmed", "  my-device_1\n", "my-device_1"},
      {"64 characters", std::string(64, 'a'), std::string(64, 'a')},
      {"65 characters", std::string(65, 'a'), std::nullopt},
      {"full stop", "a.b", std::nullopt},
      {"empty", "", std::nullopt},
      {"not UTF-8", "\xff\xfe", std::nullopt},
      {"no file", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test_support::TempEnvironment env;
    auto data = env.root / "fresh-data";
    if (c.content) {
      fs::create_directories(data);
      std::ofstream(data / "device-id", std::ios::binary) << *c.content;
    }
    auto id = load_device_id(data);
    auto stored = test_support::read_whole(data / "device-id");
    if (c.id) {
      EXPECT_EQ(id, *c.id) << c.name;
      // Trimming affects the answer only: "  my-device_1\n" stays on disk with its blanks.
      EXPECT_EQ(stored, *c.content) << c.name << ": the file is not rewritten";
    } else {
      EXPECT_EQ(id.size(), 36u) << c.name;
      // Index 14 is the first character of a UUID's third group (8-4-4 digits with two hyphens),
      // which holds the version; 4 means a random one.
      EXPECT_EQ(id[14], '4') << c.name;
      EXPECT_EQ(stored, id) << c.name;
    }
  }
}

TEST(DeviceId, WhatIsNoRegularFileGivesANewIdWithoutWaiting) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a pipe", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
      {"a folder", [](const fs::path& file) { fs::create_directories(file / "inner"); }},
      {"an id after 5000 blanks", [](const fs::path& file) {
         std::ofstream(file, std::ios::binary) << std::string(5000, ' ') << "my-device";
       }},
  };
  for (const auto& c : cases) {
    test_support::TempEnvironment env;
    auto data = env.root / "data";
    fs::create_directories(data);
    c.make(data / "device-id");
    // Opening a pipe for reading waits until somebody opens it for writing. The load therefore
    // runs on its own thread, where the test can give up on it after 30 seconds.
    auto loading = std::async(std::launch::async, [&] { return load_device_id(data); });
    if (loading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Let a reader that waits on the pipe go, so the test ends.
      int writer = ::open((data / "device-id").c_str(), O_WRONLY | O_NONBLOCK);
      // The non-blocking open succeeds only if a reader has the pipe open. Closing it again gives
      // that reader its end of file; otherwise loading.get() below would hang.
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << c.name << ": the read waited";
    }
    auto id = loading.get();
    EXPECT_EQ(id.size(), 36u) << c.name;
    EXPECT_EQ(id[14], '4') << c.name;
    // The path may still be a folder afterwards, so the stored text is compared only where a
    // regular file stands.
    if (fs::is_regular_file(data / "device-id")) {
      EXPECT_EQ(test_support::read_whole(data / "device-id"), id) << c.name;
    }
  }
}

TEST(DeviceId, SameForTheProcess) { EXPECT_EQ(device_id(), device_id()); }

}  // namespace
}  // namespace orvane::team
