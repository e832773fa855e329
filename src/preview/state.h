// The static preview servers that run, one per activity folder.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace orvane::preview {

// One running preview server (defined by the preview server).
struct PreviewServer;

struct PreviewState {
  std::mutex mutex;
  // Activity folder → its preview server.
  std::unordered_map<std::string, std::shared_ptr<PreviewServer>> servers;
};

}  // namespace orvane::preview
