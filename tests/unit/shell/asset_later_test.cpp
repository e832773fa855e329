// The embedded page's files are looked up off the loop's thread and handed
// back on it, where the engine's request is finished.
#include "shell/asset_later.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/headless.h"
#include "util/main_thread.h"

namespace orvane::shell {
namespace {

// For each case the platform's loop runs on the test's thread, and its ready event starts
// asset_later. The lookup notes whether it ran on the main thread, the answer callback notes its
// own thread and then ends the loop, and the checks follow once run has returned.
TEST(AssetLater, LooksUpOffTheLoopsThreadAndAnswersOnIt) {
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> body;  // nothing: no such file
  };
  const Case cases[] = {
      {"a file", "/assets/font.woff2", "font bytes"},
      {"no such file", "/missing.js", std::nullopt},
  };
  for (const Case& c : cases) {
    auto platform = std::make_shared<HeadlessPlatform>();
    std::thread::id loop_thread;
    // Starts as true, and answered_marked as false, so that a callback that never ran fails the
    // test instead of passing unnoticed.
    bool looked_up_marked = true;
    std::string asked;
    bool answered_marked = false;
    std::thread::id answered_on;
    std::optional<Asset> answer;
    // Captures by reference are fine here because the locals outlive run, which ends only after
    // the answer asks for it.
    auto files = [&](std::string_view path) -> std::optional<Asset> {
      looked_up_marked = rt::on_main_thread();
      asked = std::string(path);
      if (!c.body) return std::nullopt;
      return Asset{"font/woff2", std::make_shared<const std::string>(*c.body)};
    };
    const int status = platform->run([&](RunEvent event) {
      if (event != RunEvent::ready) return;
      loop_thread = std::this_thread::get_id();
      asset_later(platform, files, c.path, [&](std::optional<Asset> found) {
        answered_on = std::this_thread::get_id();
        answered_marked = rt::on_main_thread();
        answer = std::move(found);
        // This is what makes run return, and its 0 is the status checked below.
        platform->request_exit(0);
      });
    });
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(asked, c.path) << c.name;
    EXPECT_FALSE(looked_up_marked) << c.name << ": the file was looked up on the loop's thread";
    EXPECT_EQ(answered_on, loop_thread) << c.name << ": the answer did not come on the loop's thread";
    EXPECT_TRUE(answered_marked) << c.name;
    ASSERT_EQ(answer.has_value(), c.body.has_value()) << c.name;
    if (answer) {
      EXPECT_EQ(answer->mime, "font/woff2") << c.name;
      EXPECT_EQ(*answer->body, *c.body) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane::shell
