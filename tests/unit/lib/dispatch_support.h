// An application on the headless platform with the eight state objects, as
// start-up registers them, and a way to run one command through the
// dispatcher and wait for its answer.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "lib/dispatch.h"
#include "lib/run.h"
#include "shell/headless.h"
#include "shell/shell.h"

namespace orvane::testing {

struct TestApp {
  std::shared_ptr<shell::HeadlessPlatform> platform = std::make_shared<shell::HeadlessPlatform>();
  std::shared_ptr<shell::StateRegistry> states = std::make_shared<shell::StateRegistry>();
  shell::App app{platform, states};
};

// An application whose registry holds the eight state objects.
inline TestApp app_with_states() {
  TestApp test;
  shell::AppBuilder builder(test.platform, {"test"});
  lib::register_states(builder);
  // The builder keeps its own registry; the App of the built application
  // reaches it.
  auto built = builder.build(shell::AppContext{});
  if (built) test.app = built->handle();
  return test;
}

// An application with no state object registered.
inline TestApp app_without_states() { return TestApp{}; }

// Runs `command` with `arguments` through the dispatcher and waits for the
// answer (at most a minute). Unknown names answer "unknown command {name}".
inline Result<std::string> call(const shell::App& app, const std::string& command, json arguments) {
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto future = answer->get_future();
  shell::Invocation invocation{
      .command = command,
      .args = std::move(arguments),
      .site = {"main", "main", true, "orvane-ui://localhost/"},
      .reply = [answer](Result<std::string> value) { answer->set_value(std::move(value)); },
  };
  if (!lib::dispatch(app, invocation)) return fail("unknown command " + command);
  if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    return fail("no answer within a minute");
  }
  return future.get();
}

}  // namespace orvane::testing
