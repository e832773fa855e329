// The input queue of a terminal against a real pseudo-terminal in raw mode
// whose program does not read: it takes input up to its bound, then
// refuses, and hands over what it took, whole and in order, once read.
#include "pty/input.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "pty/terminal.h"

namespace orvane::pty {
namespace {

// Numbered lines: a byte lost, doubled or moved shows.
std::string numbered(std::size_t size) {
  std::string text;
  for (std::size_t line = 0; text.size() < size; ++line) text += std::to_string(line) + "\n";
  text.resize(size);
  return text;
}

// Reads `size` bytes from the terminal's program side, within a generous bound.
std::string read_program_side(int slave, std::size_t size) {
  std::string got;
  char buffer[65536];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
    pollfd readable{slave, POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    const ssize_t count = ::read(slave, buffer, sizeof buffer);
    if (count > 0) got.append(buffer, static_cast<std::size_t>(count));
  }
  return got;
}

TEST(PtyInput, AProgramThatNeverReadsGetsInputUpToTheBoundThenARefusal) {
  struct Case {
    const char* name;
    std::size_t piece;  // bytes per push
  };
  const Case cases[] = {
      {"64 KiB pieces (a paste)", 64u << 10},
      {"4 KiB pieces", 4096},
      {"8-byte answers (what the page sends for each cursor report)", 8},
  };
  constexpr std::size_t kTried = InputQueue::kLimit + (2u << 20);
  const std::string source = numbered(kTried);
  for (const Case& c : cases) {
    auto pair = open_pty(24, 80);
    ASSERT_TRUE(pair) << pair.error();
    termios raw{};
    ASSERT_EQ(::tcgetattr(pair->slave.get(), &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(pair->slave.get(), TCSANOW, &raw), 0);
    auto queue = InputQueue::start(Fd(::fcntl(pair->master.get(), F_DUPFD_CLOEXEC, 3)));
    ASSERT_TRUE(queue) << queue.error();

    std::size_t sent = 0;
    Status last;
    while (sent < kTried) {
      last = (*queue)->push(source.substr(sent, c.piece));
      if (!last) break;
      sent += c.piece;
    }
    EXPECT_EQ(last, Status(fail("terminal input is full"))) << c.name << ": " << sent << " bytes taken";
    // The bound, plus what the terminal itself took before it was full.
    EXPECT_LE(sent, InputQueue::kLimit + (1u << 20)) << c.name;
    EXPECT_GE(sent, InputQueue::kLimit / 2) << c.name;

    // The program reads at last: everything taken, in order, and the queue
    // takes input again.
    const std::string got = read_program_side(pair->slave.get(), sent);
    EXPECT_EQ(got.size(), sent) << c.name;
    EXPECT_TRUE(got == source.substr(0, sent)) << c.name << ": the bytes arrived changed or out of order";
    EXPECT_TRUE((*queue)->push("after")) << c.name;
    EXPECT_EQ(read_program_side(pair->slave.get(), 5), "after") << c.name;
    (*queue)->close();
    EXPECT_EQ((*queue)->push("x"), Status(fail("no such terminal"))) << c.name;
  }
}

}  // namespace
}  // namespace orvane::pty
