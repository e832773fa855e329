// The update that the self-updater downloaded and verified, held until it is
// installed (on request or at quit).
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"
#include "shell/records.h"

namespace orvane::update {

// A downloaded update: the add-on's record and the verified package bytes.
struct ReadyUpdate {
  shell::UpdateRecord update;
  std::string bytes;
};

// The slot stays public for tests; the member function takes the lock for
// one update.
struct UpdateState {
  std::mutex mutex;
  std::optional<ReadyUpdate> ready;  // at most one update waits

  // Takes the held update out (the state then holds none).
  std::optional<ReadyUpdate> take();
};

// Takes the held update out of UpdateState (which then holds none); nothing
// when UpdateState is not registered or holds no update. Never fails.
std::optional<ReadyUpdate> take_ready(const shell::App& app);

}  // namespace orvane::update
