/*
 * Finds or starts a folder's server under one mutex, so the start callback must not call back into
 * the same PreviewState.
 */
#include "preview/state.h"

#include <utility>

namespace orvane::preview {

Result<Server> PreviewState::find_or_start(const std::filesystem::path& folder,
                                           const std::function<Result<Server>()>& start) {
  MutexLock lock(mutex_);
  if (const auto running = servers_.find(folder); running != servers_.end()) return running->second;
  // On error TRY returns here, so the next call starts again.
  Server started = TRY(start());
  servers_.emplace(folder, started);
  return started;
}

std::size_t PreviewState::server_count() const {
  MutexLock lock(mutex_);
  return servers_.size();
}

}  // namespace orvane::preview
