#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace orvane::shell {

// Calls `done` once, when the last holder lets go: a reported emit is
// finished once every page that took it has run it, or at once when no page
// took it. Neither copied nor moved: a copy's end would call `done` early.
class DoneReporter {
 public:
  explicit DoneReporter(std::function<void()> done) : done_(std::move(done)) {}
  DoneReporter(const DoneReporter&) = delete;
  DoneReporter& operator=(const DoneReporter&) = delete;
  ~DoneReporter() {
    if (done_) done_();
  }

 private:
  std::function<void()> done_;
};

// A reporter of `done` for the holders of one emit (an empty `done` reports nothing).
inline std::shared_ptr<void> done_reporter(std::function<void()> done) {
  return std::make_shared<DoneReporter>(std::move(done));
}

}  // namespace orvane::shell
