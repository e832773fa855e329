#include "agent/state.h"

#include "shell/shell.h"
#include "util/process.h"
#include "util/uuid.h"

namespace orvane::agent {

void AgentState::set_folder(const std::string& key, std::string folder) {
  std::lock_guard lock(folders_mutex);
  folders[key] = std::move(folder);
}

std::optional<std::string> AgentState::folder_of(const std::string& key) {
  std::lock_guard lock(folders_mutex);
  auto found = folders.find(key);
  if (found == folders.end()) return std::nullopt;
  return found->second;
}

bool AgentState::insert_busy(const std::string& key) {
  std::lock_guard lock(busy_mutex);
  return !busy.insert(key).second;
}

void AgentState::remove_busy(const std::string& key) {
  std::lock_guard lock(busy_mutex);
  busy.erase(key);
}

bool AgentState::contains_busy(const std::string& key) {
  std::lock_guard lock(busy_mutex);
  return busy.contains(key);
}

void AgentState::mark_cancelled(std::uint32_t run) {
  std::lock_guard lock(cancelled_mutex);
  cancelled.insert(run);
}

void AgentState::clear_cancelled(std::uint32_t run) {
  std::lock_guard lock(cancelled_mutex);
  cancelled.erase(run);
}

bool AgentState::contains_cancelled(std::uint32_t run) {
  std::lock_guard lock(cancelled_mutex);
  return cancelled.contains(run);
}

void AgentState::set_proc(std::uint32_t run, pid_t process_group) {
  std::lock_guard lock(procs_mutex);
  procs[run] = process_group;
}

void AgentState::remove_proc(std::uint32_t run) {
  std::lock_guard lock(procs_mutex);
  procs.erase(run);
}

std::optional<pid_t> AgentState::proc_of(std::uint32_t run) {
  std::lock_guard lock(procs_mutex);
  auto found = procs.find(run);
  if (found == procs.end()) return std::nullopt;
  return found->second;
}

void AgentState::push_steering(const std::string& key, std::string text) {
  std::lock_guard lock(steering_mutex);
  steering[key].push_back(std::move(text));
}

std::vector<std::string> AgentState::take_steering(const std::string& key) {
  std::lock_guard lock(steering_mutex);
  auto found = steering.find(key);
  if (found == steering.end()) return {};
  std::vector<std::string> texts = std::move(found->second);
  steering.erase(found);
  return texts;
}

void cancel(AgentState& state, std::uint32_t run) {
  state.mark_cancelled(run);
  // The group is looked up under the lock and killed after it is released.
  if (auto group = state.proc_of(run)) process::kill_process_group(*group);
}

bool is_cancelled(const shell::App& app, std::uint32_t run) {
  auto state = app.state<AgentState>();
  return state && state->contains_cancelled(run);
}

bool is_busy(const shell::App& app, const std::string& key) {
  auto state = app.state<AgentState>();
  return state && state->contains_busy(key);
}

std::string new_run_identifier() { return uuid::v4(); }

std::optional<BusyGuard> BusyGuard::acquire(std::shared_ptr<AgentState> state, std::string key) {
  if (!state || state->insert_busy(key)) return std::nullopt;
  return BusyGuard(std::move(state), std::move(key));
}

BusyGuard& BusyGuard::operator=(BusyGuard&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    key_ = std::move(other.key_);
    other.state_.reset();
  }
  return *this;
}

void BusyGuard::release() {
  if (!state_) return;
  state_->remove_busy(key_);
  state_.reset();
}

}  // namespace orvane::agent
