// How a command body keeps slow work off the task pool: it runs that work on
// util/rt's blocking pool and waits, and an exception escaping the work
// becomes an error text like any other failure.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/result.h"
#include "util/rt.h"

namespace orvane::rt {

// Runs `body`, which answers a Result, on the blocking pool and waits for its
// answer. An exception escaping the body becomes the error
// "{what}: {exception text}" ("{what}: failed" when it is no std::exception);
// like every escaped exception it is also written to stderr.
template <typename F>
auto run_blocking(std::string_view what, F&& body) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  auto task = spawn_blocking(std::forward<F>(body));
  try {
    return task.get();
  } catch (const std::exception& error) {
    return R(fail(std::string(what) + ": " + error.what()));
  } catch (...) {
    return R(fail(std::string(what) + ": failed"));
  }
}

}  // namespace orvane::rt
