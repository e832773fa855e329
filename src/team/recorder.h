// The steps of a running order: every event of the agent's run becomes or
// changes a step (a JSON object with `role`, `content` and, while open,
// `running` true). Streamed text is appended in place to the open step and
// bounded (12,000 characters of reply or reasoning, 4,000 of tool
// arguments, 6,000 of tool output). Safe to feed from any thread; each event
// signals the job's one-permit notifier after the lock is released.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "util/json.h"
#include "util/rt.h"

namespace orvane::team {

inline constexpr std::size_t kTextChars = 12'000;
inline constexpr std::size_t kArgsChars = 4'000;
inline constexpr std::size_t kOutputChars = 6'000;
inline constexpr std::size_t kPostedSteps = 120;

class StepRecorder {
 public:
  // Applies one event of the agent's run.
  void on_event(const json& event);

  // The last 120 steps when they changed since the last call (clearing the
  // mark), else nothing.
  std::optional<std::vector<json>> take_changed();
  // Closes every running step and answers the last 120 steps.
  std::vector<json> close_all();
  // All steps (tests).
  std::vector<json> steps() const;

  rt::Notify signal;

 private:
  // Each answers whether the event signals.
  bool apply(const json& event);
  void remove_step(std::size_t index);
  void close_thinking();
  void close_text();
  std::vector<json> last_steps() const;

  mutable std::mutex mutex_;
  std::optional<std::size_t> open_thinking_;
  std::optional<std::size_t> open_text_;
  std::optional<std::size_t> open_wait_;
  std::vector<json> steps_;
  std::optional<std::chrono::steady_clock::time_point> thinking_since_;
  bool changed_ = false;
};

}  // namespace orvane::team
