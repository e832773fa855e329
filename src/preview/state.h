// The static preview servers that run, one per activity folder.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>

#include "devserver/state.h"
#include "preview/server.h"

namespace orvane::preview {

struct PreviewState {
  // Held while a server is started or re-pointed; before a server's root lock.
  std::mutex mutex;
  // Activity folder as the page sent it → its preview server; keys compare
  // by components like the development servers' ("W" and "W/" are one
  // folder, a link to it is another). Entries are never removed.
  std::map<std::filesystem::path, Server, devserver::FolderLess> servers;
};

}  // namespace orvane::preview
