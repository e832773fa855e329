// One command run through the dispatcher of a headless application, waiting
// for its answer.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "lib/dispatch.h"
#include "shell/app.h"
#include "shell/view_records.h"

namespace orvane::test_support {

// Runs `command` with `arguments` through the dispatcher and answers the
// future of its answer at once, as the page's call goes on while the
// answer comes. Unknown names answer "unknown command {name}".
inline std::future<Result<std::string>> dispatch_call(const shell::App& app, const std::string& command,
                                                      json arguments) {
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto future = answer->get_future();
  shell::Invocation invocation{
      .command = command,
      .args = std::move(arguments),
      .site = {"main", "main", true, "orvane-ui://localhost/"},
      .reply = [answer](Result<std::string> value) { answer->set_value(std::move(value)); },
  };
  if (!lib::dispatch(app, invocation)) answer->set_value(fail("unknown command " + command));
  return future;
}

// Runs `command` with `arguments` through the dispatcher and waits for the
// answer (at most a minute). Unknown names answer "unknown command {name}".
inline Result<std::string> call(const shell::App& app, const std::string& command, json arguments) {
  auto future = dispatch_call(app, command, std::move(arguments));
  if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    return fail("no answer within a minute");
  }
  return future.get();
}

}  // namespace orvane::test_support

// Tests outside namespace orvane name it test_support too.
namespace test_support = orvane::test_support;
