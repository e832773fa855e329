// The deployments under way: at most one per activity folder.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace orvane::deploy {

struct DeployState {
  std::mutex mutex;
  std::set<std::string> deploying;  // activity folders being deployed
};

}  // namespace orvane::deploy
