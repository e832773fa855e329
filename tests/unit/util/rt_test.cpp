#include "util/rt.h"

#include <pthread.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/main_thread.h"
#include "util/run_blocking.h"

namespace {

using namespace orvane;
using namespace std::chrono_literals;

TEST(Runtime, SpawnedWorkAnswersValues) {
  auto task = rt::spawn([] { return 6 * 7; });
  auto blocking = rt::spawn_blocking([] { return std::string("done"); });
  auto nothing = rt::spawn([] {});
  EXPECT_EQ(task.get(), 42);
  EXPECT_EQ(blocking.get(), "done");
  nothing.get();
}

TEST(Runtime, BlockedTasksNeverHoldBackOthers) {
  // Every task waits until all have started: with a fixed number of workers
  // smaller than the count this would never finish.
  constexpr int kTasks = 80;
  std::latch all_started(kTasks);
  std::vector<rt::Task<void>> tasks;
  for (int i = 0; i < kTasks; ++i) tasks.push_back(rt::spawn([&] { all_started.arrive_and_wait(); }));
  for (auto& task : tasks) ASSERT_TRUE(task.wait_for(30s));
}

// A thread starts with the signal mask of the thread that started it, so
// each worker shows whether the loop's thread started it (a start there
// waited for the memory map for 130 ms and more while the window started).
TEST(Runtime, TheLoopsThreadNeverStartsAWorker) {
  rt::spawn([] {}).get();  // the runtime is made before the mask changes
  // More than any earlier test left idle: most tasks need a new worker.
  constexpr int kTasks = 300;
  std::latch all_running(kTasks);
  std::latch release(1);
  std::atomic<int> started_by_loop{0};
  std::vector<rt::Task<void>> tasks;
  {
    rt::MainThreadMark loop_thread;
    sigset_t usr2, before;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);
    for (int i = 0; i < kTasks; ++i)
      tasks.push_back(rt::spawn([&] {
        sigset_t mine;
        pthread_sigmask(SIG_BLOCK, nullptr, &mine);
        if (sigismember(&mine, SIGUSR2) == 1) ++started_by_loop;
        all_running.count_down();
        release.wait();
      }));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  all_running.wait();
  release.count_down();
  for (auto& task : tasks) ASSERT_TRUE(task.wait_for(30s));
  EXPECT_EQ(started_by_loop.load(), 0) << "workers started by the loop's thread";
}

TEST(Runtime, MoveOnlyWorkAndResults) {
  auto owned = std::make_unique<int>(5);
  auto task = rt::spawn([owned = std::move(owned)] { return std::make_unique<int>(*owned + 1); });
  EXPECT_EQ(*task.get(), 6);
}

TEST(Runtime, ExceptionsAreReportedNotLost) {
  testing::internal::CaptureStderr();
  auto task = rt::spawn([]() -> int { throw std::runtime_error("boom"); });
  task.wait();
  auto dropped = rt::spawn_blocking([] { throw std::runtime_error("nobody waits"); });
  dropped.wait();
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_THROW(task.get(), std::runtime_error);
  EXPECT_NE(written.find("orvane: task failed: boom"), std::string::npos) << written;
  EXPECT_NE(written.find("orvane: blocking task failed: nobody waits"), std::string::npos) << written;
}

TEST(Runtime, RunBlockingAnswersTheBodyOrTheExceptionsText) {
  using Body = std::function<Result<int>()>;
  struct Case {
    const char* name;
    Body body;
    Result<int> answer;
  };
  const Case cases[] = {
      {"a value", [] { return Result<int>(7); }, 7},
      {"an error text as it stands", [] { return Result<int>(fail("read a: gone")); }, fail("read a: gone")},
      {"a standard exception", []() -> Result<int> { throw std::runtime_error("disk on fire"); },
       fail("runtime_prepare: disk on fire")},
      {"any other exception", []() -> Result<int> { throw 42; }, fail("runtime_prepare: failed")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rt::run_blocking("runtime_prepare", c.body), c.answer) << c.name;
  }
  // The body runs on a worker of the blocking pool, not on the caller's thread.
  const auto caller = std::this_thread::get_id();
  auto ran_on = rt::run_blocking("where", [] { return Result<std::thread::id>(std::this_thread::get_id()); });
  ASSERT_TRUE(ran_on.has_value()) << ran_on.error();
  EXPECT_NE(*ran_on, caller);
}

TEST(Runtime, CancellableSleep) {
  rt::CancelToken token;
  EXPECT_TRUE(rt::sleep_for(20ms, token));
  EXPECT_FALSE(token.is_cancelled());

  // Cancelled from another thread while sleeping a minute: ends early.
  auto canceller = rt::spawn([copy = token] {
    rt::CancelToken idle;
    rt::sleep_for(50ms, idle);
    copy.cancel();
  });
  EXPECT_FALSE(rt::sleep_for(60s, token));
  EXPECT_TRUE(token.is_cancelled());
  canceller.get();
  // Already cancelled: answers at once.
  EXPECT_FALSE(rt::sleep_for(60s, token));
}

TEST(Runtime, NotifyStoresOnePermit) {
  rt::Notify notify;
  EXPECT_FALSE(notify.wait_for(10ms));
  notify.notify();
  notify.notify();
  EXPECT_TRUE(notify.wait_for(0ms));
  EXPECT_FALSE(notify.wait_for(20ms));  // two notifies stored one permit

  std::atomic<bool> woken = false;
  auto waiter = rt::spawn([&] {
    notify.wait();
    woken = true;
  });
  EXPECT_FALSE(waiter.wait_for(50ms));
  notify.notify();
  ASSERT_TRUE(waiter.wait_for(30s));
  EXPECT_TRUE(woken);
}

TEST(Runtime, NamedThreadWithLargeStack) {
  std::string name;
  std::size_t stack = 0;
  auto thread = rt::spawn_thread(
      "context-builder-long-name",
      [&] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name = buffer;
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
      },
      8 << 20);
  ASSERT_TRUE(thread.has_value()) << thread.error();
  thread->join();
  EXPECT_FALSE(thread->joinable());
  EXPECT_EQ(name, "context-builder");
  EXPECT_GE(stack, std::size_t{8} << 20);
}

// Work handed to the lasting thread runs there, whoever hands it, nested
// work at once, and its exception comes back to the caller.
TEST(Runtime, TheLastingThreadRunsWhatEveryThreadHandsIt) {
  std::thread::id first, second, nested;
  rt::on_lasting_thread([&] {
    first = std::this_thread::get_id();
    rt::on_lasting_thread([&] { nested = std::this_thread::get_id(); });
  });
  rt::spawn([&] { rt::on_lasting_thread([&] { second = std::this_thread::get_id(); }); }).get();
  EXPECT_NE(first, std::this_thread::get_id());
  EXPECT_EQ(second, first);
  EXPECT_EQ(nested, first);
  EXPECT_THROW(rt::on_lasting_thread([] { throw std::runtime_error("spawn broke"); }), std::runtime_error);
  bool ran_after = false;
  rt::on_lasting_thread([&] { ran_after = true; });
  EXPECT_TRUE(ran_after) << "an exception does not end the thread";
}

TEST(Runtime, ThreadExceptionIsReported) {
  testing::internal::CaptureStderr();
  {
    auto thread = rt::spawn_thread("reader", [] { throw std::runtime_error("stream broke"); });
    ASSERT_TRUE(thread.has_value());
  }  // joined by the destructor
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("orvane: thread reader failed: stream broke"), std::string::npos) << written;
}

}  // namespace
