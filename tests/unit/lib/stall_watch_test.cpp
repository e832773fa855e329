// The stall watch of the headless application: a sync command or a piece of
// run-on-main work that holds the main thread past the limit is named in one
// line, an async command's slow body is not, and orvane-cmd watches only
// when ORVANE_STALL_MS asks it to.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/dispatch.h"
#include "shell/app_builder.h"
#include "shell/headless.h"
#include "support/environment.h"
#include "support/orvane_cmd.h"
#include "support/poll.h"
#include "support/stall_lines.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 250ms;

using Lines = test_support::StallLines;

// A command body that holds its thread longer than the limit, as a body
// waiting on a file or a process would.
lib::Answer hold_the_thread(const lib::Call&) {
  std::this_thread::sleep_for(300ms);
  return ordered_json(nullptr);
}
lib::Answer answer_at_once(const lib::Call&) { return ordered_json(nullptr); }

constexpr lib::Command kCommands[] = {
    {"slow_sync", lib::Mode::sync, hold_the_thread},
    {"slow_async", lib::Mode::async, hold_the_thread},
    {"slow_then", lib::Mode::sync, answer_at_once, hold_the_thread},
    {"quick_sync", lib::Mode::sync, answer_at_once},
};

// An application on the headless platform that knows only kCommands, its
// watch at kLimit reporting to `lines`.
std::shared_ptr<shell::Application> watched_application(const std::shared_ptr<shell::HeadlessPlatform>& platform,
                                                        Lines& lines) {
  platform->stall_watch().watch(kLimit, lines.observer());
  shell::AppBuilder builder(platform, {"orvane"});
  builder.invoke_handler(
      [](shell::App app, shell::Invocation& call) { return lib::dispatch_with(kCommands, std::move(app), call); });
  auto built = builder.build(shell::AppContext{});
  if (!built) throw std::runtime_error(built.error());
  return std::make_shared<shell::Application>(std::move(*built));
}

bool names(const std::string& line, const std::string& what) {
  return line.starts_with("orvane: main thread stalled ") && line.ends_with(" ms in " + what);
}

TEST(StallWatch, ASlowSyncCommandIsNamedAndWorkOffTheThreadIsNot) {
  struct Case {
    const char* command;
    bool stalls;
  };
  const Case cases[] = {
      {"slow_sync", true},    // its body runs on the calling thread
      {"slow_async", false},  // a task of the runtime
      {"slow_then", false},   // its slow part runs on the blocking pool
      {"quick_sync", false},
  };
  for (const Case& c : cases) {
    Lines lines;
    auto platform = std::make_shared<shell::HeadlessPlatform>();
    auto application = watched_application(platform, lines);
    auto answer = platform->invoke(c.command, json::object());
    ASSERT_TRUE(answer) << c.command << ": " << answer.error();
    auto seen = lines.get();
    if (!c.stalls) {
      EXPECT_TRUE(seen.empty()) << c.command << ": " << seen.front();
      continue;
    }
    ASSERT_EQ(seen.size(), 1u) << c.command;
    EXPECT_TRUE(names(seen[0], c.command)) << seen[0];
  }
}

TEST(StallWatch, SlowRunOnMainWorkIsNamedByWhereItWasHandedOver) {
  Lines lines;
  auto platform = std::make_shared<shell::HeadlessPlatform>();
  auto application = watched_application(platform, lines);
  std::atomic<bool> ready = false;
  std::thread loop([&] { application->run([&](shell::App, shell::RunEvent) { ready = true; }); });
  ASSERT_TRUE(test_support::wait_until([&] { return ready.load(); }));

  std::atomic<bool> done = false;
  const int line = __LINE__ + 1;
  application->handle().run_on_main([&] {
    std::this_thread::sleep_for(300ms);
    done = true;
  });
  EXPECT_TRUE(test_support::wait_until([&] { return done.load(); }));
  platform->request_exit(0);
  loop.join();

  auto seen = lines.get();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(names(seen[0], "run_on_main from tests/unit/lib/stall_watch_test.cpp:" + std::to_string(line)))
      << seen[0];
}

TEST(StallWatch, OrvaneCmdWatchesOnlyWhenAsked) {
  test_support::TempEnvironment temp{"workspace"};
  struct Case {
    std::optional<const char*> limit;  // nothing: the variable unset
    bool prints;
  };
  const Case cases[] = {{"1", true}, {std::nullopt, false}, {"0", false}, {"soon", false}};
  for (const Case& c : cases) {
    // The main thread held well past the limit, then a command answered.
    const std::vector<std::string> words = {"stall", "0.3", "call", "current_project", "{}"};
    process::Command command = test_support::orvane_cmd_command(words);
    std::erase_if(*command.env, [](const auto& entry) { return entry.first == "ORVANE_STALL_MS"; });
    if (c.limit) command.env->emplace_back("ORVANE_STALL_MS", *c.limit);
    auto run = process::run_capture(command, {.timeout = std::chrono::minutes(2)});
    ASSERT_TRUE(run) << run.error();
    const std::string label = c.limit ? *c.limit : "unset";
    EXPECT_EQ(run->stdout_text, "null\n") << label;
    const bool printed = run->stderr_text.find("orvane: main thread stalled ") != std::string::npos;
    EXPECT_EQ(printed, c.prints) << label << ": " << run->stderr_text;
    if (c.prints) EXPECT_NE(run->stderr_text.find(" ms in orvane-cmd stall\n"), std::string::npos) << run->stderr_text;
  }
}

}  // namespace
}  // namespace orvane
