// What a later launch hands the running instance over the single-instance
// socket, read within its bounds on a worker: never on the loop's thread.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "shell/handed_links.h"
#include "util/main_thread.h"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

TEST(HandedLinks, ReadsTheMessageWithinItsBounds) {
  const std::string links = R"(["orvane://open?project=p"])";
  struct Case {
    const char* name;
    std::string sent;
    bool closes;                       // the sender closes after sending
    std::optional<std::string> read;   // nothing: dropped
  };
  const Case cases[] = {
      {"a launch's links", links, true, links},
      {"no links", "[]", true, "[]"},
      {"nothing at all", "", true, ""},
      {"exactly the largest message", std::string(kMaxHandedLinks, 'x'), true, std::string(kMaxHandedLinks, 'x')},
      {"one byte over the largest", std::string(kMaxHandedLinks + 1, 'x'), true, std::nullopt},
      {"a sender that never closes", links, false, links},
  };
  for (const Case& c : cases) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    std::thread sender([&] {
      for (std::size_t at = 0; at < c.sent.size();) {
        const ssize_t wrote = ::write(ends[1], c.sent.data() + at, c.sent.size() - at);
        if (wrote <= 0) break;
        at += static_cast<std::size_t>(wrote);
      }
      if (c.closes) ::shutdown(ends[1], SHUT_WR);
    });
    const std::optional<std::string> read = read_handed_links(ends[0], 300ms);
    sender.join();
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(read, c.read) << c.name;
  }
}

// A sender that trickles a byte at a time is not waited for past the bound:
// it would never end the read, which is bounded as a whole.
TEST(HandedLinks, TheBoundHoldsForTheWholeMessage) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  std::atomic<bool> reading = true;
  std::thread sender([&] {
    while (reading.load()) {
      if (::write(ends[1], "x", 1) != 1) break;
      std::this_thread::sleep_for(50ms);
    }
  });
  const auto began = std::chrono::steady_clock::now();
  const auto read = read_handed_links(ends[0], 500ms);
  const auto took = std::chrono::steady_clock::now() - began;
  reading = false;
  sender.join();
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->empty());
  EXPECT_LT(took, 10s) << "each byte restarted the bound";
}

TEST(HandedLinksDeathTest, NeverOnTheLoopsThread) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  EXPECT_DEATH(
      {
        rt::MainThreadMark loop_thread;
        (void)read_handed_links(ends[0], 10ms);
      },
      "thread rule broken: waits on the main thread \\(read_handed_links\\)");
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace orvane::shell
