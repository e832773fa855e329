// The development servers, one per project folder, and the local AI relay
// they share. A DevApp is one supervised development server; its runs are
// numbered by a generation so that a superseded run knows it no longer counts.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.h"

namespace orvane::devserver {

enum class DevStatus { installing, starting, running, stopped, failed };

// "installing", "starting", "running", "stopped", "failed"
std::string_view status_name(DevStatus status);

// What the UI and the self-test see of one development server.
struct DevInfo {
  DevStatus status = DevStatus::starting;
  std::optional<std::string> url;
  std::optional<std::string> message;
  std::vector<std::string> log;  // at most the last 40 lines
};

// {"status", "url", "message", "log"}; an absent url or message is null.
ordered_json to_json(const DevInfo& info);

struct DevApp {
  // The mutable state, under `mutex`.
  struct Inner {
    std::uint64_t generation = 0;
    DevStatus status = DevStatus::starting;
    std::optional<pid_t> pid;  // the child the current run waits on; leads its own group
    std::optional<std::string> url;
    std::optional<std::string> message;
    std::deque<std::string> log;
  };

  DevApp(std::filesystem::path dir, std::filesystem::path root,
         std::vector<std::pair<std::string, std::string>> env, std::function<void()> notify)
      : dir(std::move(dir)), root(std::move(root)), env(std::move(env)), notify(std::move(notify)) {}

  // Supersedes the current run: raises the generation, kills the running
  // child's process group (SIGKILL), sets status stopped with the message
  // "stopped" and no url; then deletes `.orvane/dev-url` (failures ignored)
  // and calls notify. A server that runs nothing is stopped all the same.
  void stop();

  // A snapshot taken under the lock.
  DevInfo info() const;

  const std::filesystem::path dir;   // the project folder
  const std::filesystem::path root;  // the runtimes folder
  const std::vector<std::pair<std::string, std::string>> env;  // extra variables for every child
  const std::function<void()> notify;  // after each visible change, never under the lock

  mutable std::mutex mutex;
  Inner inner;
};

// The local AI relay offered to the students' apps (defined by the relay).
struct AiRelay;

struct DevState {
  std::mutex mutex;
  // Project folder → its development server, in the folders' order.
  std::map<std::string, std::shared_ptr<DevApp>> apps;

  std::mutex relay_mutex;
  std::shared_ptr<AiRelay> relay;  // none until a development server needs it
};

}  // namespace orvane::devserver
