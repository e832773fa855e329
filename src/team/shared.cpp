/*
 * Passes data between a team loop and the tasks around it. Each kind of guarded data has its own
 * mutex and is copied or moved in and out under it. Pushing a result or awaiting a deploy answer
 * ends in a wake, and the take methods empty a whole list at once. The registry maps activity ids
 * to these objects, and its one lock orders start, revival and end.
 */
#include <utility>

#include "team/registry.h"

namespace orvane::team {

Shared::Shared(std::string activity_id, std::filesystem::path dir, std::string system)
    : dir(std::move(dir)), system_(std::move(system)) {
  // Set here so that a snapshot taken before the first store already names its activity.
  state_.activity_id = std::move(activity_id);
}

std::string Shared::system() const {
  std::lock_guard lock(system_mutex_);
  return system_;
}

void Shared::set_system(std::string text) {
  std::lock_guard lock(system_mutex_);
  system_ = std::move(text);
}

std::string Shared::title() const {
  std::lock_guard lock(title_mutex_);
  return title_;
}

void Shared::set_title(std::string text) {
  std::lock_guard lock(title_mutex_);
  title_ = std::move(text);
}

TeamState Shared::snapshot() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

void Shared::store(const TeamState& state) {
  std::lock_guard lock(state_mutex_);
  state_ = state;
}

void Shared::push_outcome(FinishedRun run) {
  {
    std::lock_guard lock(outcomes_mutex_);
    outcomes_.push_back(std::move(run));
  }
  // Outside the lock, so that whoever wakes can take the list without waiting for this thread.
  wake();
}

std::vector<FinishedRun> Shared::take_outcomes() {
  std::lock_guard lock(outcomes_mutex_);
  return std::exchange(outcomes_, {});
}

void Shared::push_board(NewBoard board) {
  {
    std::lock_guard lock(boards_mutex_);
    boards_.push_back(std::move(board));
  }
  wake();
}

std::vector<NewBoard> Shared::take_boards() {
  std::lock_guard lock(boards_mutex_);
  return std::exchange(boards_, {});
}

std::future<DeployAnswer> Shared::add_deploy_waiter() {
  std::promise<DeployAnswer> waiter;
  // Taken before the promise moves into the list: a moved-from promise has no shared state.
  auto answer = waiter.get_future();
  std::lock_guard lock(waiters_mutex_);
  waiters_.push_back(std::move(waiter));
  return answer;
}

std::size_t Shared::deploy_waiters() const {
  std::lock_guard lock(waiters_mutex_);
  return waiters_.size();
}

void Shared::answer_deploy_waiters(const DeployAnswer& answer) {
  std::vector<std::promise<DeployAnswer>> taken;
  {
    std::lock_guard lock(waiters_mutex_);
    // Emptying the list under the lock gives each promise to one caller, since a second set_value
    // would throw. Waiters added later wait for the next answer.
    taken = std::exchange(waiters_, {});
  }
  for (auto& waiter : taken) waiter.set_value(answer);
}

std::optional<DeployAnswer> Shared::ready_for_deploy(std::chrono::milliseconds limit) {
  // Registered before the wake, so that the woken loop finds the waiter. After a timeout the
  // promise stays listed until the next answer, which nobody then reads.
  auto answer = add_deploy_waiter();
  wake();
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // dropped unanswered
  }
}

std::shared_ptr<Shared> TeamRegistry::get(const std::string& activity_id) const {
  MutexLock lock(mutex_);
  auto at = loops_.find(activity_id);
  return at == loops_.end() ? nullptr : at->second;
}

Result<std::shared_ptr<Shared>> TeamRegistry::revive_or_add(
    const std::string& activity_id, const std::function<void(Shared&)>& revive,
    const std::function<Result<std::shared_ptr<Shared>>()>& make) {
  MutexLock lock(mutex_);
  if (auto at = loops_.find(activity_id); at != loops_.end()) {
    revive(*at->second);
    // Null without an error means revived: the caller must not start a second loop.
    return nullptr;
  }
  // A failed make returns here, before anything is added.
  auto shared = TRY(make());
  loops_.emplace(activity_id, shared);
  return shared;
}

bool TeamRegistry::end_if_stopped(const std::string& activity_id, const std::shared_ptr<Shared>& shared) {
  MutexLock lock(mutex_);
  // Checked under the lock that revive runs under: either the revival clears the stop first and
  // the loop goes on, or the entry goes and the next start adds a new one.
  if (!shared->stop.load()) return false;
  auto at = loops_.find(activity_id);
  if (at != loops_.end() && at->second == shared) loops_.erase(at);
  return true;
}

void TeamRegistry::stop_all() {
  MutexLock lock(mutex_);
  for (auto& [activity_id, shared] : loops_) {
    // Entries stay listed; end_if_stopped erases each one when its loop ends.
    shared->stop.store(true);
    shared->wake();
  }
}

bool TeamRegistry::empty() const {
  MutexLock lock(mutex_);
  return loops_.empty();
}

}  // namespace orvane::team
