// The state objects' registry: lookup by type, and the first of a type kept.
#include <gtest/gtest.h>

#include "home/state.h"
#include "shell/state_registry.h"
#include "update/state.h"

namespace orvane {
namespace {

TEST(StateRegistry, LooksUpByTypeAndKeepsTheFirst) {
  shell::StateRegistry registry;
  auto first = std::make_shared<update::UpdateState>();
  EXPECT_EQ(registry.get<update::UpdateState>(), nullptr);
  EXPECT_TRUE(registry.manage(first));
  EXPECT_FALSE(registry.manage(std::make_shared<update::UpdateState>()));
  EXPECT_EQ(registry.get<update::UpdateState>(), first);
  EXPECT_EQ(registry.get<home::HomeState>(), nullptr);
  EXPECT_EQ(registry.order().size(), 1u);
}

}  // namespace
}  // namespace orvane
