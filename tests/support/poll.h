// Bounded polling on state, the way tests wait for work of other threads and
// processes (never a fixed sleep).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvane::test_support {

// Asks `done` every 20 ms for at most `limit`; answers its last answer.
inline bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace orvane::test_support

// Tests outside namespace orvane name it test_support too.
namespace test_support = orvane::test_support;
