/*
 * Keeps at most one downloaded update behind a mutex: hold replaces it, held_version copies out
 * its version, and take moves it out.
 */
#include "update/state.h"

#include <utility>

namespace orvane::update {

std::optional<ReadyUpdate> take_ready(const shell::App& app) {
  auto state = app.state<UpdateState>();
  if (!state) return std::nullopt;
  return state->take();
}

void UpdateState::hold(ReadyUpdate update) {
  MutexLock lock(mutex_);
  ready_ = std::move(update);
}

std::optional<std::string> UpdateState::held_version() const {
  MutexLock lock(mutex_);
  if (!ready_) return std::nullopt;
  return ready_->update.version;
}

std::optional<ReadyUpdate> UpdateState::take() {
  MutexLock lock(mutex_);
  // Moving alone would leave the optional engaged, holding a moved-from update.
  return std::exchange(ready_, std::nullopt);
}

}  // namespace orvane::update
