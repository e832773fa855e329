// The deployments under way: at most one per activity folder.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "util/mutex.h"

namespace orvane::deploy {

// The set is private; each member function takes the lock for one look-up or
// update.
class DeployState {
 public:
  // Marks the folder (its key, deploying_key) as being deployed; false when
  // it already was.
  bool mark(const std::string& key) EXCLUDES(mutex_);
  // Takes the folder out; nothing when it was not marked.
  void unmark(const std::string& key) EXCLUDES(mutex_);
  // How many folders are being deployed.
  std::size_t count() const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  std::set<std::string> deploying_ GUARDED_BY(mutex_);  // activity folders being deployed
};

}  // namespace orvane::deploy
