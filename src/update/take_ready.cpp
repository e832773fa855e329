#include "update/state.h"

namespace orvane::update {

std::optional<ReadyUpdate> take_ready(const shell::App& app) {
  auto state = app.state<UpdateState>();
  if (!state) return std::nullopt;
  return state->take();
}

std::optional<ReadyUpdate> UpdateState::take() {
  std::lock_guard lock(mutex);
  return std::exchange(ready, std::nullopt);
}

}  // namespace orvane::update
