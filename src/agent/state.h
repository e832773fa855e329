// The agent's process-wide state: seven maps, each under its own lock, shared
// by the commands, the runs, the tools and team mode. A lock is held for one
// look-up or update only, and never together with another of these locks.
//
// The maps stay public for the few callers that need an operation not offered
// below; the member functions are the usual way in, each taking exactly one
// lock for one step.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace orvane::shell {
class App;
}

namespace orvane::agent {

struct AgentState {
  // Conversation key → its messages (chat-completions message shape).
  std::mutex histories_mutex;
  std::unordered_map<std::string, std::vector<json>> histories;
  // Conversation key → each message's stored text (dump_json), in step with
  // `histories`: the store joins these rather than serializing every message
  // on every change. Rebuilt when its length differs from the messages'.
  std::unordered_map<std::string, std::vector<std::string>> history_texts;

  // Conversation key → the activity folder last given for it.
  std::mutex folders_mutex;
  std::unordered_map<std::string, std::string> folders;

  // Conversation keys with a live run.
  std::mutex busy_mutex;
  std::unordered_set<std::string> busy;

  // Run numbers asked to stop.
  std::mutex cancelled_mutex;
  std::unordered_set<std::uint32_t> cancelled;

  // Run number → the process group of the shell command it runs now.
  std::mutex procs_mutex;
  std::unordered_map<std::uint32_t, pid_t> procs;

  // Conversation key → texts sent while its run was live, oldest first.
  std::mutex steering_mutex;
  std::unordered_map<std::string, std::vector<std::string>> steering;

  // Capture token → the one-shot reply of a pending preview screenshot (the
  // picture as a data URL, or an error text).
  std::mutex captures_mutex;
  std::unordered_map<std::string, std::promise<Result<std::string>>> captures;

  // ---- folders
  void set_folder(const std::string& key, std::string folder);
  std::optional<std::string> folder_of(const std::string& key);

  // ---- busy
  // Marks the conversation busy. Answers true when it was already marked
  // (a run is live), false when this call marked it.
  bool insert_busy(const std::string& key);
  void remove_busy(const std::string& key);
  bool contains_busy(const std::string& key);

  // ---- cancelled
  void mark_cancelled(std::uint32_t run);
  void clear_cancelled(std::uint32_t run);
  bool contains_cancelled(std::uint32_t run);

  // ---- procs
  void set_proc(std::uint32_t run, pid_t process_group);
  void remove_proc(std::uint32_t run);
  std::optional<pid_t> proc_of(std::uint32_t run);

  // ---- steering
  void push_steering(const std::string& key, std::string text);
  // Removes and answers the conversation's queued texts, oldest first.
  std::vector<std::string> take_steering(const std::string& key);
};

// Marks the run number cancelled and kills the process group of the shell
// command that run is executing, if any. A number without a live run stays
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
