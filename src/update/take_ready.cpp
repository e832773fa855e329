#include "update/state.h"

namespace orvane::update {

std::optional<ReadyUpdate> take_ready(const shell::App& app) {
  auto state = app.state<UpdateState>();
  if (!state) return std::nullopt;
  std::lock_guard lock(state->mutex);
  return std::exchange(state->ready, std::nullopt);
}

}  // namespace orvane::update
