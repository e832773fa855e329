#include "shell/done_reporter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvane::shell {
namespace {

// The reported emit's completion: the reader of a terminal stops while its
// events are unfinished, so a completion reported early would let a flood
// pile up in the window's queue.
TEST(DoneReporter, ReportsOnceAfterTheLastHolder) {
  int done = 0;
  auto reporter = done_reporter([&] { ++done; });
  EXPECT_EQ(done, 0) << "made, not yet finished";
  std::vector<std::shared_ptr<void>> holders(3, reporter);  // one per page that took the event
  reporter.reset();
  holders.pop_back();
  holders.pop_back();
  EXPECT_EQ(done, 0);
  holders.clear();
  EXPECT_EQ(done, 1);
}

TEST(DoneReporter, WithoutHoldersReportsWhenDropped) {
  int done = 0;
  done_reporter([&] { ++done; }).reset();
  EXPECT_EQ(done, 1);
  done_reporter({}).reset();  // nothing to report
}

}  // namespace
}  // namespace orvane::shell
