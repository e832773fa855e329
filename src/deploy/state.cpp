/*
 * Tracks folder keys in a mutex-guarded set; while a key is in it, another mark of that key
 * returns false.
 */
#include "deploy/state.h"

namespace orvane::deploy {

bool DeployState::mark(const std::string& key) {
  MutexLock lock(mutex_);
  return deploying_.insert(key).second;
}

void DeployState::unmark(const std::string& key) {
  MutexLock lock(mutex_);
  deploying_.erase(key);
}

std::size_t DeployState::count() const {
  MutexLock lock(mutex_);
  return deploying_.size();
}

}  // namespace orvane::deploy
