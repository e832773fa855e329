// The stall watch itself: which values of ORVANE_STALL_MS turn it on, and
// which piece of a slow turn its line names.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/stall_watch.h"
#include "support/stall_lines.h"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;

using Lines = test_support::StallLines;

// The work a piece stands for: slow on purpose, as a stall is.
void hold_the_thread(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

TEST(StallWatch, LimitFromTheVariable) {
  struct Case {
    const char* text;
    std::optional<std::chrono::milliseconds> limit;
  };
  const Case cases[] = {
      {"250", 250ms}, {"1", 1ms},     {"0", std::nullopt},  {"-5", std::nullopt}, {"", std::nullopt},
      {"25x", std::nullopt}, {" 25", std::nullopt}, {"+25", std::nullopt}, {"ten", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(stall_limit_of(c.text), c.limit) << "'" << c.text << "'";
}

TEST(StallWatch, ALineNamesThePieceThatTookMostOfTheTurn) {
  constexpr auto kLimit = 60ms;
  constexpr auto kSlow = 150ms;
  struct Case {
    const char* name;
    bool outer_slow;
    bool inner_slow;
    std::optional<std::string> named;  // nothing: no line
  };
  const Case cases[] = {
      {"the inner piece held the thread", false, true, "inner"},
      {"the outer piece held the thread", true, false, "outer"},
      {"nothing held the thread", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    StallWatch watch(std::nullopt);
    Lines lines;
    watch.watch(kLimit, lines.observer());
    {
      StallWatch::Piece outer(watch, "outer");
      if (c.outer_slow) hold_the_thread(kSlow);
      {
        StallWatch::Piece inner(watch, "inner");
        if (c.inner_slow) hold_the_thread(kSlow);
      }
    }
    auto seen = lines.get();
    if (!c.named) {
      EXPECT_TRUE(seen.empty()) << c.name << ": " << (seen.empty() ? "" : seen[0]);
      continue;
    }
    ASSERT_EQ(seen.size(), 1u) << c.name;  // one line for the whole turn
    EXPECT_TRUE(seen[0].starts_with("orvane: main thread stalled ")) << c.name << ": " << seen[0];
    EXPECT_TRUE(seen[0].ends_with(" ms in " + *c.named)) << c.name << ": " << seen[0];
  }
}

// GTK's and WebKit's share of a turn is held to the limit apart from the
// program's: neither hides the other, and each line names its own piece.
TEST(StallWatch, TheToolkitsShareOfATurnIsCountedApart) {
  using Work = StallWatch::Work;
  constexpr auto kLimit = 60ms;
  constexpr auto kSlow = 150ms;
  struct Case {
    const char* name;
    Work outer;
    bool outer_slow;
    Work inner;
    bool inner_slow;
    std::vector<std::string> named;  // the pieces the lines name, the program's first
  };
  const Case cases[] = {
      {"our work inside a slow loop pass", Work::toolkit, true, Work::ours, true, {"inner", "outer"}},
      {"a slow loop pass around quick work of ours", Work::toolkit, true, Work::ours, false, {"outer"}},
      {"slow work of ours in a quick loop pass", Work::toolkit, false, Work::ours, true, {"inner"}},
      {"a slow view's making inside quick work of ours", Work::ours, false, Work::toolkit, true, {"inner"}},
      {"our slow start around the toolkit's slow set-up", Work::ours, true, Work::toolkit, true, {"outer", "inner"}},
      {"all quick", Work::toolkit, false, Work::ours, false, {}},
  };
  for (const Case& c : cases) {
    StallWatch watch(std::nullopt);
    Lines lines;
    watch.watch(kLimit, lines.observer());
    {
      StallWatch::Piece outer(watch, c.outer, "outer");
      if (c.outer_slow) hold_the_thread(kSlow);
      {
        StallWatch::Piece inner(watch, c.inner, "inner");
        if (c.inner_slow) hold_the_thread(kSlow);
      }
    }
    const auto seen = lines.get();
    ASSERT_EQ(seen.size(), c.named.size()) << c.name << ": " << (seen.empty() ? "no line" : seen[0]);
    for (std::size_t at = 0; at < seen.size(); ++at)
      EXPECT_TRUE(seen[at].ends_with(" ms in " + c.named[at])) << c.name << ": " << seen[at];
  }
}

TEST(StallWatch, APieceMadeWhileOffIsNotMeasured) {
  StallWatch watch(std::nullopt);
  EXPECT_FALSE(watch.on());
  Lines lines;
  {
    StallWatch::Piece piece(watch, "made while off");
    watch.watch(1ms, lines.observer());
    hold_the_thread(20ms);
  }
  EXPECT_TRUE(lines.get().empty());
}

// A turn that only waited for a processor, while other processes had it,
// held nothing: on a busy computer no stall is named for it. Three busy
// processes share this thread's one processor, and the turn spins past the
// limit while getting a fraction of it.
TEST(StallWatch, TimeWaitingForAProcessorIsNotAStall) {
  if (::access("/proc/thread-self/schedstat", R_OK) != 0) GTEST_SKIP() << "no scheduler statistics";
  cpu_set_t before;
  ASSERT_EQ(::pthread_getaffinity_np(::pthread_self(), sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  CPU_SET(first, &one);
  ASSERT_EQ(::pthread_setaffinity_np(::pthread_self(), sizeof one, &one), 0);
  std::vector<pid_t> busy;
  for (int i = 0; i < 3; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) {
      }
    }
    ASSERT_GT(child, 0);
    busy.push_back(child);
  }
  constexpr auto kLimit = 400ms;
  StallWatch watch(std::nullopt);
  Lines lines;
  watch.watch(kLimit, lines.observer());
  const auto start = std::chrono::steady_clock::now();
  {
    StallWatch::Piece turn(watch, "spinning");
    while (std::chrono::steady_clock::now() - start < 3 * kLimit / 2) {
    }
  }
  for (const pid_t child : busy) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  ::pthread_setaffinity_np(::pthread_self(), sizeof before, &before);
  const auto seen = lines.get();
  EXPECT_TRUE(seen.empty()) << seen.front();
}

}  // namespace
}  // namespace orvane::shell
