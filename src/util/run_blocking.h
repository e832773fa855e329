// How a command body keeps slow work off the task pool: it runs that work on
// util/rt's blocking pool and waits, and an exception escaping the work
// becomes an error text like any other failure. Waiting is never done on the
// event loop's thread (checked: see util/main_thread.h).
#pragma once

#include <concepts>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/main_thread.h"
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
  expect_off_main_thread(what);
  auto task = spawn_blocking(std::forward<F>(body));
  try {
    return task.get();
  } catch (const std::exception& error) {
    return R(fail(std::string(what) + ": " + error.what()));
  } catch (...) {
    return R(fail(std::string(what) + ": failed"));
  }
}

// Runs `body` on the blocking pool and waits for its answer; an exception
// escaping the body is answered by `on_exception(std::current_exception())`
// instead (which may rethrow what it does not answer).
template <typename F, typename G>
  requires std::invocable<std::decay_t<F>&> && std::invocable<G&, std::exception_ptr>
auto run_blocking(F&& body, G&& on_exception) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  expect_off_main_thread("run_blocking");
  auto task = spawn_blocking(std::forward<F>(body));
  try {
    return task.get();
  } catch (...) {
    return R(on_exception(std::current_exception()));
  }
}

// The text of a std::exception; anything else is rethrown.
inline std::string what_of(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  }
}

// The on_exception of a body that answers a Result: the error is the
// exception's text (anything but a std::exception is rethrown).
inline std::unexpected<std::string> fail_with_what(std::exception_ptr failure) { return fail(what_of(failure)); }

}  // namespace orvane::rt
