// The application builder on the headless platform: what it hands the
// platform, and that nothing it makes keeps the platform alive.
#include <gtest/gtest.h>

#include "shell/headless.h"
#include "shell/app.h"
#include "shell/app_builder.h"
#include "shell/records.h"
#include "shell/view_records.h"

namespace orvane::shell {
namespace {

TEST(AppBuilder, CommandsReachTheHandlerAndThePlatformEndsWithItsLastHolder) {
  std::weak_ptr<HeadlessPlatform> watched;
  {
    auto platform = std::make_shared<HeadlessPlatform>();
    watched = platform;
    AppBuilder builder(platform, {"orvane"});
    builder.invoke_handler([](App app, Invocation& call) {
      if (call.command != "ping") return false;
      call.reply(std::string(app.has_window("main") ? "pong with main" : "pong"));
      return true;
    });
    auto built = builder.build(AppContext{});
    ASSERT_TRUE(built) << built.error();
    auto answer = platform->invoke("ping", json::object());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "pong");
    auto unknown = platform->invoke("other", json::object());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "command other not found");
  }
  // A handle kept by the platform's own command handler would hold it forever.
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace orvane::shell
