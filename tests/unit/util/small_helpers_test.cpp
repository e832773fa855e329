#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>

#include "util/base64.h"
#include "util/socket.h"
#include "util/uuid.h"
#include "util/walltime.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;

TEST(Walltime, FormatsAndParsesIso8601) {
  struct Case {
    std::int64_t millis;
    std::string text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},
      {1797227453999, "2026-12-14T05:50:53.999Z"},
      {-1000, "1969-12-31T23:59:59.000Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(walltime::iso8601_utc(c.millis), c.text) << c.millis;
    EXPECT_EQ(walltime::parse_iso8601(c.text), c.millis) << c.text;
  }
  EXPECT_EQ(walltime::parse_iso8601("2026-12-14T14:50:53+09:00"), 1797227453000);
  EXPECT_EQ(walltime::parse_iso8601("2026-12-14T05:50:53.5Z"), 1797227453500);
  for (const char* bad : {"", "2026-12-14", "2026-12-14T05:50:53", "2026-13-01T00:00:00Z", "2026-12-14T05:50:53Zjunk"})
    EXPECT_EQ(walltime::parse_iso8601(bad), std::nullopt) << bad;
  const auto now = walltime::unix_millis();
  EXPECT_LE(walltime::unix_seconds() - now / 1000, 1);
  EXPECT_EQ(walltime::now_iso8601_utc().size(), 24u);
}

TEST(Uuid, RandomVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = uuid::v4();
    ASSERT_EQ(id.size(), 36u) << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (const char c : id) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'a' && c <= 'f')) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Base64, EncodesAndDecodesBothAlphabets) {
  struct Case {
    std::string bytes;
    std::string standard;
    std::string url_safe;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64::encode(c.bytes), c.standard) << c.standard;
    EXPECT_EQ(base64::encode_url(c.bytes), c.url_safe) << c.standard;
    EXPECT_EQ(base64::decode(c.standard), c.bytes) << c.standard;
    EXPECT_EQ(base64::decode(c.url_safe), c.bytes) << c.url_safe;
  }
  EXPECT_EQ(base64::decode("Zm9v\nYmFy"), "foobar");
  for (const char* bad : {"Z", "Zm9v!", "Zg=x", "Zh==", "Zg==="}) {
    auto decoded = base64::decode(bad);
    ASSERT_FALSE(decoded.has_value()) << bad;
    EXPECT_EQ(decoded.error(), "invalid base64");
  }
}

TEST(Socket, ListenAcceptConnectAndCancel) {
  auto listener = socket::listen_loopback();
  ASSERT_TRUE(listener.has_value()) << listener.error();
  const auto port = socket::local_port(listener->get());
  ASSERT_TRUE(port.has_value());
  EXPECT_GT(*port, 0);

  auto client = socket::connect_tcp("127.0.0.1", *port, 2s);
  ASSERT_TRUE(client.has_value()) << client.error();
  rt::CancelToken never;
  auto accepted = socket::accept_connection(listener->get(), never);
  ASSERT_TRUE(accepted.has_value() && accepted->has_value());
  ASSERT_TRUE(write_all(client->get(), "ping").has_value());
  client->reset();
  EXPECT_EQ(*read_to_end((*accepted)->get()), "ping");

  rt::CancelToken cancelled;
  cancelled.cancel();
  auto none = socket::accept_connection(listener->get(), cancelled);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  listener->reset();
  auto refused = socket::connect_tcp("127.0.0.1", *port, 2s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "connect 127.0.0.1:" + std::to_string(*port) + ": Connection refused");
}

}  // namespace

namespace {

TEST(Socket, ServeDetachedHandlesEachConnectionOnItsOwnThread) {
  auto listener = socket::listen_loopback();
  ASSERT_TRUE(listener.has_value());
  const auto port = *socket::local_port(listener->get());
  rt::CancelToken stop;
  // The handler that starts first answers only once the other connection is
  // being served, which needs connections to be served side by side.
  auto second_arrived = std::make_shared<rt::Notify>();
  auto count = std::make_shared<std::atomic<int>>(0);
  auto started = socket::serve_detached(
      std::move(*listener), "test-server",
      [second_arrived, count](Fd connection) {
        if (count->fetch_add(1) == 1) {
          second_arrived->notify();
          (void)write_all(connection.get(), "second");
        } else {
          (void)write_all(connection.get(), second_arrived->wait_for(20s) ? "first" : "alone");
        }
      },
      stop);
  ASSERT_TRUE(started.has_value()) << started.error();
  auto first = socket::connect_tcp("127.0.0.1", port, 2s);
  ASSERT_TRUE(first.has_value());
  auto second = socket::connect_tcp("127.0.0.1", port, 2s);
  ASSERT_TRUE(second.has_value());
  // Handlers start in either order; together they answer both texts.
  const std::set<std::string> answers = {*read_to_end(first->get()), *read_to_end(second->get())};
  EXPECT_EQ(answers, (std::set<std::string>{"first", "second"}));
  stop.cancel();
}

}  // namespace
