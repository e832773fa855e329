// The update that the self-updater downloaded and verified, held until it is
// installed (on request or at quit).
#pragma once

#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/records.h"
#include "util/mutex.h"

namespace orvane::update {

// A downloaded update: the add-on's record and the verified package bytes.
struct ReadyUpdate {
  shell::UpdateRecord update;
  std::string bytes;
};

// The slot is private; each member function takes the lock for one look-up
// or update.
class UpdateState {
 public:
  // Holds `update` in place of any held before.
  void hold(ReadyUpdate update) EXCLUDES(mutex_);
  // The version of the held update, if one is held.
  std::optional<std::string> held_version() const EXCLUDES(mutex_);
  // Takes the held update out (the state then holds none).
  std::optional<ReadyUpdate> take() EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  std::optional<ReadyUpdate> ready_ GUARDED_BY(mutex_);  // at most one update waits
};

// Takes the held update out of UpdateState (which then holds none); nothing
// when UpdateState is not registered or holds no update. Never fails.
std::optional<ReadyUpdate> take_ready(const shell::App& app);

}  // namespace orvane::update
