// The agent's process-wide state: seven maps, each under its own lock, shared
// by the commands, the runs, the tools and team mode. A lock is held for one
// look-up or update only, and never together with another of these locks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace orvane::agent {

struct AgentState {
  // Conversation key → its messages (chat-completions message shape).
  std::mutex histories_mutex;
  std::unordered_map<std::string, std::vector<json>> histories;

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
};

}  // namespace orvane::agent
