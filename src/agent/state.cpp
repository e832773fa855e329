#include "agent/state.h"

#include "shell/app.h"
#include "util/pidfd.h"
#include "util/process.h"
#include "util/rt.h"
#include "util/uuid.h"

namespace orvane::agent {

Status AgentState::with_history(
    const std::string& key, const std::function<Result<std::vector<json>>()>& load,
    const std::function<void(std::vector<json>& messages, StoredChat& stored)>& visit) {
  MutexLock lock(histories_mutex_);
  auto cached = histories_.find(key);
  if (cached == histories_.end()) {
    auto loaded = load();
    if (!loaded) return fail(std::move(loaded.error()));
    cached = histories_.emplace(key, std::move(*loaded)).first;
    history_texts_[key] = {};
  }
  visit(cached->second, history_texts_[key]);
  return {};
}

void AgentState::forget_history(const std::string& key, const std::function<void()>& after) {
  MutexLock lock(histories_mutex_);
  histories_.erase(key);
  history_texts_.erase(key);
  after();
}

bool AgentState::has_history(const std::string& key) {
  MutexLock lock(histories_mutex_);
  return histories_.contains(key);
}

std::size_t AgentState::history_count() {
  MutexLock lock(histories_mutex_);
  return histories_.size();
}

void AgentState::set_folder(const std::string& key, std::string folder) {
  MutexLock lock(folders_mutex_);
  folders_[key] = std::move(folder);
}

std::optional<std::string> AgentState::folder_of(const std::string& key) {
  MutexLock lock(folders_mutex_);
  auto found = folders_.find(key);
  if (found == folders_.end()) return std::nullopt;
  return found->second;
}

std::size_t AgentState::folder_count() {
  MutexLock lock(folders_mutex_);
  return folders_.size();
}

bool AgentState::insert_busy(const std::string& key) {
  MutexLock lock(busy_mutex_);
  return !busy_.insert(key).second;
}

void AgentState::remove_busy(const std::string& key) {
  MutexLock lock(busy_mutex_);
  busy_.erase(key);
}

bool AgentState::contains_busy(const std::string& key) {
  MutexLock lock(busy_mutex_);
  return busy_.contains(key);
}

void AgentState::mark_cancelled(std::uint32_t run) {
  MutexLock lock(cancelled_mutex_);
  cancelled_.insert(run);
}

void AgentState::clear_cancelled(std::uint32_t run) {
  MutexLock lock(cancelled_mutex_);
  cancelled_.erase(run);
}

bool AgentState::contains_cancelled(std::uint32_t run) {
  MutexLock lock(cancelled_mutex_);
  return cancelled_.contains(run);
}

void AgentState::set_proc(std::uint32_t run, pid_t process_group) {
  process::Leader leader{.pid = process_group, .pidfd = std::make_shared<const Fd>(pidfd::open(process_group))};
  MutexLock lock(procs_mutex_);
  procs_[run] = std::move(leader);
}

void AgentState::remove_proc(std::uint32_t run) {
  MutexLock lock(procs_mutex_);
  procs_.erase(run);
}

std::vector<process::Leader> AgentState::procs() {
  MutexLock lock(procs_mutex_);
  std::vector<process::Leader> leaders;
  leaders.reserve(procs_.size());
  for (const auto& [run, leader] : procs_) leaders.push_back(leader);
  return leaders;
}

std::optional<pid_t> AgentState::proc_of(std::uint32_t run) {
  MutexLock lock(procs_mutex_);
  auto found = procs_.find(run);
  if (found == procs_.end()) return std::nullopt;
  return found->second.pid;
}

std::optional<process::Leader> AgentState::leader_of(std::uint32_t run) {
  MutexLock lock(procs_mutex_);
  auto found = procs_.find(run);
  if (found == procs_.end()) return std::nullopt;
  return found->second;
}

void AgentState::push_steering(const std::string& key, std::string text) {
  MutexLock lock(steering_mutex_);
  steering_[key].push_back(std::move(text));
}

std::vector<std::string> AgentState::take_steering(const std::string& key) {
  MutexLock lock(steering_mutex_);
  auto found = steering_.find(key);
  if (found == steering_.end()) return {};
  std::vector<std::string> texts = std::move(found->second);
  steering_.erase(found);
  return texts;
}

std::future<Result<std::string>> AgentState::open_capture(const std::string& token) {
  MutexLock lock(captures_mutex_);
  std::promise<Result<std::string>>& slot = captures_[token];
  slot = std::promise<Result<std::string>>();
  return slot.get_future();
}

std::optional<std::promise<Result<std::string>>> AgentState::take_capture(const std::string& token) {
  MutexLock lock(captures_mutex_);
  auto found = captures_.find(token);
  if (found == captures_.end()) return std::nullopt;
  std::promise<Result<std::string>> waiting = std::move(found->second);
  captures_.erase(found);
  return waiting;
}

std::size_t AgentState::capture_count() {
  MutexLock lock(captures_mutex_);
  return captures_.size();
}

void cancel(AgentState& state, std::uint32_t run) {
  state.mark_cancelled(run);
  // The command is looked up under the lock and ended, with everything it
  // started, after it is released, on the blocking pool: the end waits for
  // the command's watch, and a stop answers at once.
  if (auto leader = state.leader_of(run)) rt::spawn_blocking([leader = *leader] { process::end(leader); });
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
