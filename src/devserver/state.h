// The development servers, one per project folder, and the local AI relay
// they share. A DevApp is one supervised development server; its runs are
// numbered by a generation so that a superseded run knows it no longer counts.
//
// Locks, always in this order: DevState's map, a run's URL list, a DevApp's
// state lock. The relay slot is never held with the map. No lock is held while
// waiting on a child, sleeping, probing, reading or writing a file or calling
// notify: what a step needs is copied under its lock and used after it. Each field a lock
// guards says so (GUARDED_BY), and the clang check (ctest -L threads) proves
// that no field is touched without its lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/fd.h"
#include "util/json.h"
#include "util/mutex.h"
#include "util/leader.h"
#include "util/process.h"

namespace orvane::devserver {

enum class DevStatus { installing, starting, running, stopped, failed };

// "installing", "starting", "running", "stopped", "failed"
std::string_view status_name(DevStatus status);

// The names the self-test prints: "Installing", "Starting", "Running",
// "Stopped", "Failed".
std::string_view display_name(DevStatus status);

// What the UI and the self-test see of one development server.
struct DevInfo {
  DevStatus status = DevStatus::starting;
  std::optional<std::string> url;
  std::optional<std::string> message;
  std::vector<std::string> log;  // at most the last 40 lines
};

// {"status", "url", "message", "log"}; an absent url or message is null.
ordered_json to_json(const DevInfo& info);

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// A run's `.orvane/dev.log`, shared by the run and its reader threads; the
// descriptor is empty when the file could not be opened.
struct RunLog {
  explicit RunLog(Fd opened = {}) : file(std::move(opened)) {}

  Mutex mutex;
  Fd file GUARDED_BY(mutex);
};

// Every loopback URL a run's output announced, in order, duplicates kept.
// Once the run's server answers, nothing more is added (nothing reads it).
struct RunUrls {
  Mutex mutex;
  std::vector<std::string> urls GUARDED_BY(mutex);
  bool closed GUARDED_BY(mutex) = false;
};

// One started child of a run: the process, the write end of its standard
// input (only the supervising thread holds it: while it is open the child's
// wrapper lives), and the URLs its reader threads collect.
struct Spawned {
  process::Child child;
  Fd input;
  std::shared_ptr<RunUrls> urls;
};

struct DevApp {
  // The mutable state, under `mutex`.
  struct Inner {
    std::uint64_t generation = 0;
    DevStatus status = DevStatus::starting;
    // The child the current run waits on (it leads its own group), held by a
    // descriptor of its own: a stop never reaches a later process of its id.
    std::optional<process::Leader> leader;
    std::optional<std::string> url;  // set only together with running
    std::optional<std::string> message;
    std::deque<std::string> log;  // at most 200 lines, ANSI sequences removed
  };

  DevApp(std::filesystem::path dir, std::filesystem::path root, EnvPairs env, std::function<void()> notify)
      : dir(std::move(dir)), root(std::move(root)), env(std::move(env)), notify(std::move(notify)) {}

  // Supersedes the current run, sets status starting with no url and no
  // message, calls notify, and starts a new run on a detached thread, which
  // first ends the old run's command with everything it started
  // (process::end), so the caller never waits for it. The log is
  // emptied by the run itself. Never fails: when no thread can be started
  // the server turns failed.
  static void restart(const std::shared_ptr<DevApp>& app);

  // Supersedes the current run: raises the generation, kills the running
  // child's process group (SIGKILL), sets status stopped with the message
  // "stopped" and no url; then deletes `.orvane/dev-url` (failures ignored)
  // and calls notify. A server that runs nothing is stopped all the same.
  void stop();

  // A snapshot taken under the lock.
  DevInfo info() const;

  // Whether `generation` still owns the state.
  bool current(std::uint64_t generation) const;

  // One run, the body of the supervising thread: installs the packages when
  // needed, picks a port, starts "npm run dev" under the parent-death
  // wrapper, finds the answering URL and waits for the end. Every state
  // change checks that `generation` is still current; a superseded run kills
  // and reaps its own child and ends without a change.
  static void supervise(const std::shared_ptr<DevApp>& app, std::uint64_t generation);

  // Starts `command` with piped standard streams, the development server's
  // variables and `env`, records its leader and starts its two reader threads.
  // Nothing when it cannot start (the server then turns failed) or when the
  // run was superseded meanwhile (the child is killed and reaped).
  static std::optional<Spawned> spawn(const std::shared_ptr<DevApp>& app, process::Command command,
                                      std::uint64_t generation, const std::shared_ptr<RunLog>& log_file);

  // Records one output line: into dev.log as it is (ANSI kept) and, without
  // ANSI sequences, at the back of the log (200 lines kept). A superseded
  // run's lines are dropped. No notify.
  void line(std::uint64_t generation, RunLog& log_file, std::string_view text);

  const std::filesystem::path dir;   // the project folder
  const std::filesystem::path root;  // the runtimes folder
  const EnvPairs env;                // extra variables for every child, in order
  const std::function<void()> notify;  // after each visible change, never under the lock

  mutable Mutex mutex;
  Inner inner GUARDED_BY(mutex);
};

// The components that name a folder: empty ones (doubled or trailing
// separators) and "." do not count.
std::vector<std::string> folder_components(const std::filesystem::path& path);

// Orders project folders by their components, so that "/w/a", "/w/a/" and
// "/w//a" are one key (empty and "." components do not count).
struct FolderLess {
  bool operator()(const std::filesystem::path& left, const std::filesystem::path& right) const;
};

// The map and the relay slot are private; each member function takes one of
// the two locks for one step.
class DevState {
 public:
  // The folder's server, or nullptr.
  std::shared_ptr<DevApp> find(const std::filesystem::path& folder) EXCLUDES(mutex_);
  // The folder's server; when there is none, the one `make` answers, which
  // is kept. The map's lock is held across the look-up, `make` and the
  // insertion, so that two calls for one folder make one server.
  std::shared_ptr<DevApp> find_or_make(const std::filesystem::path& folder,
                                       const std::function<std::shared_ptr<DevApp>()>& make) EXCLUDES(mutex_);
  // Every server, in folder order: a copy of the map's servers, so that no
  // stop runs under the map's lock.
  std::vector<std::shared_ptr<DevApp>> servers() EXCLUDES(mutex_);
  // How many servers were made.
  std::size_t server_count() EXCLUDES(mutex_);

  // The relay's pairs; when no relay runs yet, `start` is asked for them
  // under the relay lock (nothing: none is kept and the next call asks
  // again). Answers no pairs while none runs.
  EnvPairs relay_pairs(const std::function<std::optional<EnvPairs>()>& start) EXCLUDES(relay_mutex_);
  // The relay's pairs once it runs, without starting it.
  std::optional<EnvPairs> running_relay() EXCLUDES(relay_mutex_);

 private:
  Mutex mutex_;
  // Project folder → its development server. Entries are never removed.
  std::map<std::filesystem::path, std::shared_ptr<DevApp>, FolderLess> apps_ GUARDED_BY(mutex_);

  Mutex relay_mutex_;
  // The AI relay's ORVANE_AI_URL and ORVANE_AI_KEY pairs, once it runs.
  std::optional<EnvPairs> relay_ GUARDED_BY(relay_mutex_);
};

// The DevInfo of the folder's development server, or nothing when none was
// made. Takes the map's lock, then the server's own, each briefly, one after
// the other.
std::optional<DevInfo> info_of(DevState& state, const std::filesystem::path& folder);

}  // namespace orvane::devserver
