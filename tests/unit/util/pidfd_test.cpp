// Descriptors of processes: whether one has ended is answered from the
// process alone, never from a signal that interrupted the look.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>

#include "support/poll.h"
#include "util/pidfd.h"
#include "util/proc.h"
#include "util/process.h"
#include "util/rt.h"

namespace orvane::pidfd_test {
namespace {

using namespace std::chrono_literals;

void handled(int) {}

// A signal handled by this process (as a program's SIGTERM handler is)
// arrives again and again while `ended` looks: a running process never
// reads as ended, an ended one always does.
TEST(Pidfd, EndedAnswersOfTheProcessWhileSignalsArrive) {
  struct Case {
    const char* name;
    bool ends_first;
  };
  const Case cases[] = {{"a running process", false}, {"an ended process, not yet reaped", true}};
  // SIGWINCH: ignored by default, so one still pending once the handler is
  // put back harms nothing.
  struct sigaction catching {}, previous{};
  catching.sa_handler = handled;
  sigemptyset(&catching.sa_mask);
  ASSERT_EQ(::sigaction(SIGWINCH, &catching, &previous), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    process::Command command;
    command.argv = {"sleep", "60"};
    command.stdout_mode = process::Stdio::null;
    command.stderr_mode = process::Stdio::null;
    auto child = process::spawn(command);
    ASSERT_TRUE(child) << child.error();
    const Fd process = pidfd::open(child->pid());
    ASSERT_TRUE(process);
    if (c.ends_first) {
      ::kill(child->pid(), SIGKILL);
      ASSERT_TRUE(test_support::wait_until([&] { return !proc::living(child->pid()); }));
    }
    const pthread_t looking = ::pthread_self();
    std::atomic<bool> done{false};
    auto signaller = rt::spawn_thread("signaller", [&] {
      while (!done.load()) ::pthread_kill(looking, SIGWINCH);
    });
    ASSERT_TRUE(signaller) << signaller.error();
    std::size_t calls = 0, wrong = 0;
    const auto until = std::chrono::steady_clock::now() + 2s;
    for (; calls < 300'000 && std::chrono::steady_clock::now() < until; ++calls)
      if (pidfd::ended(process) != c.ends_first) ++wrong;
    done = true;
    signaller->join();
    EXPECT_EQ(wrong, 0u) << "of " << calls << " looks";
    child->kill();
  }
  ::sigaction(SIGWINCH, &previous, nullptr);
}

}  // namespace
}  // namespace orvane::pidfd_test
