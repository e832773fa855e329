// The static preview servers that run, one per activity folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>

#include "devserver/state.h"
#include "preview/server.h"
#include "util/mutex.h"
#include "util/result.h"

namespace orvane::preview {

// The map is private; each member function takes the lock once. A server's
// root is re-pointed by the caller, after the lock is released.
class PreviewState {
 public:
  // The folder's server; when there is none, the one `start` answers, which
  // is kept (an error is answered and nothing kept). The lock is held across
  // the look-up, `start` and the insertion, so that two calls for one folder
  // start one server: a server runs until the process ends.
  Result<Server> find_or_start(const std::filesystem::path& folder, const std::function<Result<Server>()>& start)
      EXCLUDES(mutex_);
  // How many servers were started.
  std::size_t server_count() const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  // Activity folder as the page sent it → its preview server; keys compare
  // by components like the development servers' ("W" and "W/" are one
  // folder, a link to it is another). Entries are never removed.
  std::map<std::filesystem::path, Server, devserver::FolderLess> servers_ GUARDED_BY(mutex_);
};

}  // namespace orvane::preview
