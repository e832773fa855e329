// The agent's process-wide state: seven maps, each under its own lock, shared
// by the commands, the runs, the tools and team mode. The maps are private;
// each member function takes exactly one lock for one step, and never while
// another of these locks is held (the clang check, ctest -L threads, proves
// that no field is touched without its lock).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/json.h"
#include "util/mutex.h"
#include "util/leader.h"
#include "util/result.h"

namespace orvane::shell {
class App;
}

namespace orvane::agent {

// A conversation's stored file text, kept beside its messages: `text` is the
// whole compact file and `ends[i]` the offset just past message i's own text
// in it. Empty until the store first builds it. `unsaved`: the last write of
// the file failed, so the next change writes it whatever that change did.
struct StoredChat {
  std::string text;
  std::vector<std::size_t> ends;
  bool unsaved = false;
};

class AgentState {
 public:
  // ---- histories
  // Runs `visit` on the cached conversation of `key` and its stored text,
  // under the histories lock; a conversation not cached yet is filled by
  // `load` first, its stored text empty. The lock is held across both calls, so changes are
  // applied one after the other and the stored file follows the cache.
  // Error: `load`'s, when it fails; nothing is cached then and `visit` is not
  // run, so the next call loads again.
  Status with_history(const std::string& key, const std::function<Result<std::vector<json>>()>& load,
                      const std::function<void(std::vector<json>& messages, StoredChat& stored)>& visit)
      EXCLUDES(histories_mutex_);
  // Drops the conversation from the cache, then runs `after` under the same
  // lock (a read loading meanwhile on another thread then finds either both
  // or neither).
  void forget_history(const std::string& key, const std::function<void()>& after) EXCLUDES(histories_mutex_);
  bool has_history(const std::string& key) EXCLUDES(histories_mutex_);
  std::size_t history_count() EXCLUDES(histories_mutex_);

  // ---- folders
  void set_folder(const std::string& key, std::string folder) EXCLUDES(folders_mutex_);
  std::optional<std::string> folder_of(const std::string& key) EXCLUDES(folders_mutex_);
  std::size_t folder_count() EXCLUDES(folders_mutex_);

  // ---- busy
  // Marks the conversation busy. Answers true when it was already marked
  // (a run is live), false when this call marked it.
  bool insert_busy(const std::string& key) EXCLUDES(busy_mutex_);
  void remove_busy(const std::string& key) EXCLUDES(busy_mutex_);
  bool contains_busy(const std::string& key) EXCLUDES(busy_mutex_);

  // ---- cancelled
  void mark_cancelled(std::uint32_t run) EXCLUDES(cancelled_mutex_);
  void clear_cancelled(std::uint32_t run) EXCLUDES(cancelled_mutex_);
  bool contains_cancelled(std::uint32_t run) EXCLUDES(cancelled_mutex_);

  // ---- procs
  // Records the command a run runs now, by the id of its leader, while the
  // caller's Child owns it unreaped: a descriptor of that very process is
  // taken then, so a cancel that comes after its reap reaches nobody.
  void set_proc(std::uint32_t run, pid_t process_group) EXCLUDES(procs_mutex_);
  void remove_proc(std::uint32_t run) EXCLUDES(procs_mutex_);
  std::optional<pid_t> proc_of(std::uint32_t run) EXCLUDES(procs_mutex_);
  std::optional<process::Leader> leader_of(std::uint32_t run) EXCLUDES(procs_mutex_);
  // The leaders of every run's command now, in no order.
  std::vector<process::Leader> procs() EXCLUDES(procs_mutex_);

  // ---- steering
  void push_steering(const std::string& key, std::string text) EXCLUDES(steering_mutex_);
  // Removes and answers the conversation's queued texts, oldest first.
  std::vector<std::string> take_steering(const std::string& key) EXCLUDES(steering_mutex_);

  // ---- captures
  // A fresh pending capture under `token` and the future of its answer. One
  // already waiting under the token is replaced; its promise goes, so its
  // waiter ends at once as if nobody had answered.
  std::future<Result<std::string>> open_capture(const std::string& token) EXCLUDES(captures_mutex_);
  // Removes the pending capture of `token` and answers its promise, or
  // nothing when none waits (answered already, or given up).
  std::optional<std::promise<Result<std::string>>> take_capture(const std::string& token)
      EXCLUDES(captures_mutex_);
  std::size_t capture_count() EXCLUDES(captures_mutex_);

 private:
  // Conversation key → its messages (chat-completions message shape).
  Mutex histories_mutex_;
  std::unordered_map<std::string, std::vector<json>> histories_ GUARDED_BY(histories_mutex_);
  // Conversation key → its stored text, in step with `histories_`: the store
  // extends it rather than serializing every message on every change.
  std::unordered_map<std::string, StoredChat> history_texts_ GUARDED_BY(histories_mutex_);

  // Conversation key → the activity folder last given for it.
  Mutex folders_mutex_;
  std::unordered_map<std::string, std::string> folders_ GUARDED_BY(folders_mutex_);

  // Conversation keys with a live run.
  Mutex busy_mutex_;
  std::unordered_set<std::string> busy_ GUARDED_BY(busy_mutex_);

  // Run numbers asked to stop.
  Mutex cancelled_mutex_;
  std::unordered_set<std::uint32_t> cancelled_ GUARDED_BY(cancelled_mutex_);

  // Run number → the process group of the shell command it runs now.
  Mutex procs_mutex_;
  std::unordered_map<std::uint32_t, process::Leader> procs_ GUARDED_BY(procs_mutex_);

  // Conversation key → texts sent while its run was live, oldest first.
  Mutex steering_mutex_;
  std::unordered_map<std::string, std::vector<std::string>> steering_ GUARDED_BY(steering_mutex_);

  // Capture token → the one-shot reply of a pending preview screenshot (the
  // picture as a data URL, or an error text).
  Mutex captures_mutex_;
  std::unordered_map<std::string, std::promise<Result<std::string>>> captures_ GUARDED_BY(captures_mutex_);
};

// Marks the run number cancelled and ends the shell command that run is
// executing, if any, with everything it started (process::end, on
// the blocking pool: answers at once). A number without a live run stays
// marked until a run with that number ends, so a run started with it later
// stops at its first check.
void cancel(AgentState& state, std::uint32_t run);

// True when the run number is marked cancelled; false when it is not or when
// the application has no AgentState.
bool is_cancelled(const shell::App& app, std::uint32_t run);

// True when the conversation has a live run; false when it has none or when
// the application has no AgentState.
bool is_busy(const shell::App& app, const std::string& key);

// A fresh run identifier: a random version-4 UUID, 36 lower-case characters.
std::string new_run_identifier();

// Removes a conversation's busy mark when it goes out of scope, on every path
// out of a run (normal end, error, exception). Move-only; a moved-from guard
// does nothing. Holds the state alive while the mark stands.
class BusyGuard {
 public:
  // Marks the conversation busy and answers the guard of that mark, or
  // nothing when the conversation was busy already (its mark is not ours).
  static std::optional<BusyGuard> acquire(std::shared_ptr<AgentState> state, std::string key);
  // Takes over a mark already set by `insert_busy`.
  BusyGuard(std::shared_ptr<AgentState> state, std::string key)
      : state_(std::move(state)), key_(std::move(key)) {}
  BusyGuard(BusyGuard&& other) noexcept
      : state_(std::move(other.state_)), key_(std::move(other.key_)) {
    other.state_.reset();
  }
  BusyGuard& operator=(BusyGuard&& other) noexcept;
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;
  ~BusyGuard() { release(); }

  // Removes the mark now (the run's end clears it before its last steps).
  void release();

 private:
  std::shared_ptr<AgentState> state_;
  std::string key_;
};

}  // namespace orvane::agent
