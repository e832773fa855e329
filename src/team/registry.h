// The team loops that run, one per activity.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane::team {

// The state one activity's team loop shares with the commands (defined by
// the team loop).
struct Shared;

struct TeamRegistry {
  std::mutex mutex;
  // Activity id → its team loop's shared state.
  std::unordered_map<std::string, std::shared_ptr<Shared>> loops;
};

}  // namespace orvane::team
