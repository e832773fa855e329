// The held update: taken out once, and nothing when the state is missing.
#include <gtest/gtest.h>

#include "shell/headless.h"
#include "support/headless_app.h"
#include "update/state.h"

namespace orvane {
namespace {

// Only the version is set, as it is the one field of the record the test reads back.
shell::UpdateRecord held_update(std::string version) {
  shell::UpdateRecord record;
  record.version = std::move(version);
  return record;
}

shell::App make_app(bool with_update_state) {
  // Without the state registered, the app stands for one where take_ready has nowhere to look.
  return test_support::headless_app(
             [&](shell::AppBuilder& builder) {
               if (with_update_state) builder.manage(std::make_shared<update::UpdateState>());
             },
             {})
      .app;
}

TEST(TakeReady, TakesTheHeldUpdateOut) {
  shell::App app = make_app(true);
  // A registered state that holds nothing gives nothing, the same answer as a missing one.
  EXPECT_FALSE(update::take_ready(app));
  app.state<update::UpdateState>()->hold(update::ReadyUpdate{held_update("1.2.3"), "bytes"});
  auto taken = update::take_ready(app);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->update.version, "1.2.3");
  EXPECT_EQ(taken->bytes, "bytes");
  // Taking moves the update out of the state, so a second take finds nothing.
  EXPECT_FALSE(app.state<update::UpdateState>()->held_version());
  EXPECT_FALSE(update::take_ready(app));
  // Not registered: nothing.
  EXPECT_FALSE(update::take_ready(make_app(false)));
}

}  // namespace
}  // namespace orvane
