// DeployState's set of folders being deployed: one mark per folder.
#include "deploy/state.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::deploy {
namespace {

// The rows share one DeployState and run in order, so each count_after depends on the marks left
// by the rows before it.
TEST(DeployState, OneMarkPerFolder) {
  DeployState state;
  struct Step {
    std::string name;
    bool mark;  // mark, else unmark
    std::string key;
    bool marked;  // mark's answer
    std::size_t count_after;
  };
  const std::vector<Step> steps = {
      {"first mark", true, "/w/a", true, 1},
      {"same folder again", true, "/w/a", false, 1},
      {"another folder", true, "/w/b", true, 2},
      {"unmark", false, "/w/a", false, 1},
      {"unmark of a folder not marked", false, "/w/c", false, 1},
      {"marks again once unmarked", true, "/w/a", true, 2},
  };
  for (const Step& step : steps) {
    if (step.mark) {
      EXPECT_EQ(state.mark(step.key), step.marked) << step.name;
    } else {
      // unmark's answer is not looked at, so the count below is the check: unmarking "/w/c", which
      // was never marked, must leave the 1 that stands for "/w/b".
      state.unmark(step.key);
    }
    EXPECT_EQ(state.count(), step.count_after) << step.name;
  }
}

}  // namespace
}  // namespace orvane::deploy
