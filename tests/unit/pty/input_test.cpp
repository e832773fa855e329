// The input queue of a terminal against a real pseudo-terminal in raw mode
// whose program does not read: it takes input up to its bound, then
// refuses, and hands over what it took, whole and in order, once read.
#include "pty/input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// A terminal whose program side never reads, in the line discipline's
// canonical mode with its signal keys on (a shell's command running), and
// its input queue.
struct Unread {
  PtyPair pair;
  std::shared_ptr<InputQueue> queue;
};

Unread unread_terminal() {
  auto pair = open_pty(24, 80);
  EXPECT_TRUE(pair) << pair.error();
  termios modes{};
  EXPECT_EQ(::tcgetattr(pair->slave.get(), &modes), 0);
  modes.c_lflag |= ICANON | ISIG;
  modes.c_lflag &= ~(ECHO | NOFLSH);
  EXPECT_EQ(::tcsetattr(pair->slave.get(), TCSANOW, &modes), 0);
  auto queue = InputQueue::start(Fd(::fcntl(pair->master.get(), F_DUPFD_CLOEXEC, 3)));
  EXPECT_TRUE(queue) << queue.error();
  return {std::move(*pair), std::move(*queue)};
}

// Pushes `text` as the page sends a paste: pieces naming what still comes.
// Answers the status of each piece.
std::vector<Status> push_in_pieces(InputQueue& queue, const std::string& text, std::size_t piece = 16u << 10) {
  std::vector<Status> answers;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    const std::string part = text.substr(at, piece);
    answers.push_back(queue.push(part, text.size() - at - part.size()));
    if (!answers.back()) break;
  }
  return answers;
}

TEST(PtyInput, AnInputSentInPiecesGoesWholeOrIsRefusedWholeAndKeysAreNeverRefused) {
  struct Case {
    const char* name;
    std::size_t first;   // bytes of the first paste
    std::size_t second;  // bytes of the second
    bool second_taken;
  };
  const Case cases[] = {
      {"3 MiB, then 3 MiB more", 3u << 20, 3u << 20, false},
      {"1 MiB, then 2 MiB", 1u << 20, 2u << 20, true},
      {"a paste past the bound on its own", 5u << 20, 1u << 10, true},
  };
  for (const Case& c : cases) {
    Unread t = unread_terminal();
    ASSERT_TRUE(t.queue) << c.name;
    const std::string first = numbered(c.first);
    const auto answers = push_in_pieces(*t.queue, first);
    const bool first_taken = c.first <= InputQueue::kLimit;
    if (first_taken) {
      for (std::size_t n = 0; n < answers.size(); ++n) EXPECT_TRUE(answers[n]) << c.name << ": piece " << n;
    } else {
      ASSERT_EQ(answers.size(), 1u) << c.name << ": refused at its first piece";
      EXPECT_EQ(answers[0], Status(fail("terminal input is full"))) << c.name;
    }
    const auto second = push_in_pieces(*t.queue, numbered(c.second));
    if (c.second_taken) {
      EXPECT_TRUE(second.back()) << c.name << ": the second paste refused";
    } else {
      ASSERT_EQ(second.size(), 1u) << c.name << ": the second paste was cut part way";
      EXPECT_EQ(second[0], Status(fail("terminal input is full"))) << c.name;
    }
    for (int n = 0; n < 100; ++n) ASSERT_TRUE(t.queue->push("\x04")) << c.name << ": Ctrl-D number " << n;
    t.queue->close();
  }
}

TEST(PtyInput, AnInterruptGoesFirstAndDropsWhatWaitsHereAndInTheTerminal) {
  struct Case {
    const char* name;
    const char* key;
  };
  const Case cases[] = {{"Ctrl-C", "\x03"}, {"Ctrl-\\", "\x1c"}, {"Ctrl-Z", "\x1a"}};
  for (const Case& c : cases) {
    Unread t = unread_terminal();
    ASSERT_TRUE(t.queue) << c.name;
    // More than the terminal holds: the rest waits here.
    for (const Status& answer : push_in_pieces(*t.queue, numbered(1u << 20))) ASSERT_TRUE(answer) << c.name;
    ASSERT_TRUE(t.queue->push(c.key)) << c.name;
    ASSERT_TRUE(t.queue->push("after\n")) << c.name;
    // The line discipline took the key as a signal: what the program can
    // read is the line after it, nothing of the paste.
    const auto readable = [&] {
      int count = 0;
      return ::ioctl(t.pair.slave.get(), FIONREAD, &count) == 0 && count == 6;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!readable() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string got = read_program_side(t.pair.slave.get(), 6);
    EXPECT_EQ(got, "after\n") << c.name;
    t.queue->close();
  }
}

}  // namespace
}  // namespace orvane::pty
