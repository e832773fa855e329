// How long what a hung-up terminal ran is given to end by itself, counted
// from the hang-up: by the terminal's close (pty/terminal.h) and by the
// shell's watch (confine/watch.h) alike.
#pragma once

#include <charconv>
#include <chrono>
#include <string>

#include "util/env.h"
#include "util/process.h"

namespace orvane {

// Set to a number of milliseconds (at most ten minutes), it replaces
// process::kHangUpGrace: how the tests tell a close that waited out the
// grace from a slow one.
inline constexpr const char* kHangUpGraceVariable = "ORVANE_HANG_UP_GRACE_MS";

inline std::chrono::milliseconds hang_up_grace() {
  const auto set = env::text(kHangUpGraceVariable);
  if (!set) return process::kHangUpGrace;
  long milliseconds = 0;
  const auto [end, error] = std::from_chars(set->data(), set->data() + set->size(), milliseconds);
  if (error != std::errc() || end != set->data() + set->size() || milliseconds < 0 || milliseconds > 600'000)
    return process::kHangUpGrace;
  return std::chrono::milliseconds(milliseconds);
}

}  // namespace orvane
