// The thread rule of waiting work: the event loop's thread carries a mark,
// and rt::run_blocking refuses to wait there by ending the program.
#include "util/main_thread.h"

#include <gtest/gtest.h>

#include <string>

#include "util/result.h"
#include "util/rt.h"
#include "util/run_blocking.h"

namespace {

using namespace orvane;

TEST(MainThread, TheMarkLastsWhileItLivesAndNests) {
  EXPECT_FALSE(rt::on_main_thread());
  {
    rt::MainThreadMark outer;
    EXPECT_TRUE(rt::on_main_thread());
    {
      rt::MainThreadMark inner;
      EXPECT_TRUE(rt::on_main_thread());
    }
    EXPECT_TRUE(rt::on_main_thread());
    // Another thread carries no mark.
    EXPECT_FALSE(rt::spawn([] { return rt::on_main_thread(); }).get());
  }
  EXPECT_FALSE(rt::on_main_thread());
}

TEST(MainThread, WaitingOffTheLoopThreadIsAllowed) {
  auto answer = rt::run_blocking("read", [] { return Result<int>(7); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, 7);
}

TEST(MainThreadDeathTest, WaitingOnTheLoopThreadEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto wait_marked = [](auto&& call) {
    rt::MainThreadMark loop_thread;
    (void)call();
  };
  EXPECT_DEATH(wait_marked([] { return rt::run_blocking("read the store", [] { return Result<int>(1); }); }),
               "orvane: thread rule broken: waits on the main thread \\(read the store\\)");
  EXPECT_DEATH(wait_marked([] {
                 return rt::run_blocking([] { return Result<int>(1); }, rt::fail_with_what);
               }),
               "orvane: thread rule broken: waits on the main thread \\(run_blocking\\)");
}

}  // namespace
