// What a later launch hands the running instance over the single-instance
// socket, read within its bounds on a worker: never on the loop's thread;
// and the socket's address for a data folder.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "shell/handed_links.h"
#include "util/fd.h"
#include "util/files.h"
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
    auto send = [&] {
      for (std::size_t at = 0; at < c.sent.size();) {
        const ssize_t wrote = ::write(ends[1], c.sent.data() + at, c.sent.size() - at);
        if (wrote <= 0) break;
        at += static_cast<std::size_t>(wrote);
      }
      if (c.closes) ::shutdown(ends[1], SHUT_WR);
    };
    // A sender that closes ends the read, so its bound is far off; one that
    // never closes has sent all before the read begins, whose bound then
    // ends it with what came.
    std::optional<std::thread> sender;
    if (c.closes) sender.emplace(send);
    else send();
    const std::optional<std::string> read = read_handed_links(ends[0], c.closes ? 120s : 300ms);
    if (sender) sender->join();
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
  // The first byte is there before the read begins; the rest trickles for
  // a minute at most, far past the bound, unless the read has ended.
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  std::atomic<bool> reading = true;
  std::atomic<bool> sender_done = false;
  std::thread sender([&] {
    for (int sent = 1; sent < 1200 && reading.load(); ++sent) {
      std::this_thread::sleep_for(50ms);
      if (::write(ends[1], "x", 1) != 1) break;
    }
    sender_done = true;
  });
  const auto read = read_handed_links(ends[0], 500ms);
  const bool ended_while_sending = !sender_done.load();
  reading = false;
  sender.join();
  ::close(ends[0]);
  ::close(ends[1]);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->empty());
  EXPECT_TRUE(ended_while_sending) << "each byte restarted the bound";
}

// The single-instance socket is bound and reached in a data folder whose
// path is longer than a socket's address holds (a Korean home's), and a
// later launch's links come through it.
TEST(HandedLinks, TheInstanceSocketWorksInAFolderOfAnyPathLength) {
  auto temp = files::TempDir::create();
  ASSERT_TRUE(temp) << temp.error();
  std::filesystem::path folder = temp->path();
  for (int level = 0; level < 4; ++level) folder /= "학생의-데이터-폴더";
  std::filesystem::create_directories(folder);
  ASSERT_GT(folder.string().size(), 108u);
  const std::string links = R"(["orvane://open?project=p"])";

  auto listening = instance_address(folder.string());
  ASSERT_TRUE(listening) << listening.error();
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  ASSERT_LT(listening->path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, listening->path.c_str(), listening->path.size() + 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  listening->folder.reset();  // the folder let go: the socket stays in it
  EXPECT_TRUE(std::filesystem::is_socket(folder / kInstanceSocketName));

  // A later launch, on its own descriptor.
  auto later = instance_address(folder.string());
  ASSERT_TRUE(later) << later.error();
  Fd sender(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  std::memcpy(address.sun_path, later->path.c_str(), later->path.size() + 1);
  ASSERT_EQ(::connect(sender.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  ASSERT_TRUE(write_all(sender.get(), links));
  ::shutdown(sender.get(), SHUT_WR);
  Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(connection);
  EXPECT_EQ(read_handed_links(connection.get(), 120s), links);

  EXPECT_FALSE(instance_address((folder / "missing").string()));
}

// Binds and listens on `data_dir`'s single-instance socket, as the running
// instance does.
Fd listen_as_instance(const std::filesystem::path& data_dir) {
  auto reach = instance_address(data_dir.string());
  EXPECT_TRUE(reach) << reach.error();
  if (!reach) return Fd();
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  std::memcpy(address.sun_path, reach->path.c_str(), reach->path.size() + 1);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 4) != 0)
    return Fd();
  return listener;
}

// Whether a later launch reaches an instance on `data_dir`'s socket.
bool launch_reaches_an_instance(const std::filesystem::path& data_dir) {
  auto reach = instance_address(data_dir.string());
  if (!reach) return false;
  Fd sender(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{.sun_family = AF_UNIX, .sun_path = {}};
  std::memcpy(address.sun_path, reach->path.c_str(), reach->path.size() + 1);
  return ::connect(sender.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A launch during the end of the running instance (whose listener is still
// open: the end closes it after) finds no instance to hand its links to,
// and takes the socket itself, which the ending instance leaves alone.
TEST(HandedLinks, ALaunchDuringTheEndStartsItself) {
  auto temp = files::TempDir::create();
  ASSERT_TRUE(temp) << temp.error();
  const std::filesystem::path data_dir = temp->path();
  Fd ending = listen_as_instance(data_dir);
  ASSERT_TRUE(ending);
  ASSERT_TRUE(launch_reaches_an_instance(data_dir));

  withdraw_instance_socket(data_dir.string());
  EXPECT_FALSE(launch_reaches_an_instance(data_dir)) << "a launch during the end handed its links to the ending instance";
  // The launch goes on to start itself: the name is free for its socket.
  Fd next = listen_as_instance(data_dir);
  ASSERT_TRUE(next) << std::strerror(errno);
  ending.reset();
  EXPECT_TRUE(launch_reaches_an_instance(data_dir)) << "the next instance's socket went with the ending one";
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
