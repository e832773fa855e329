// Results as values: every call that can fail returns Result<T>, whose error is
// a plain text that names the failed step and then the cause.
#pragma once

#include <expected>
#include <string>
#include <utility>

template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// TRY(expr): evaluates a Result; on error returns the error from the
// enclosing function, otherwise yields the value (GNU statement expression).
#define TRY(expr)                                            \
  ({                                                         \
    auto try_result_ = (expr);                               \
    if (!try_result_) return fail(std::move(try_result_).error()); \
    std::move(try_result_).value();                          \
  })

// TRY_STATUS(expr): the same for calls that yield no value.
#define TRY_STATUS(expr)                                     \
  do {                                                       \
    auto try_status_ = (expr);                               \
    if (!try_status_) return fail(std::move(try_status_).error()); \
  } while (0)
