// The team loops that run, one per activity, and `Shared`: the one meeting
// point of an activity's team loop with its commands, order jobs, board
// tasks and deployments. Producers append to one of its lists and then wake
// the loop; the loop takes whole lists on its next pass. Each lock is held
// for one copy, append or take, never across a wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/order.h"
#include "team/records.h"
#include "util/json.h"
#include "util/mutex.h"
#include "util/result.h"
#include "util/rt.h"

namespace orvane::team {

inline constexpr std::string_view kDefaultTitle = "우리 앱";

// The answer a deploy waiter gets: the folder's synchronised commit (40 hex
// digits), no commit, or an error text.
using DeployAnswer = Result<std::optional<std::string>>;

// A finished order run, as its job reports it.
struct FinishedRun {
  std::uint32_t run_id = 0;
  agent::OrderEnd outcome{};
  std::vector<json> steps{};
};

// A new team board made after an order.
struct NewBoard {
  std::string order_id{};
  json board{};
};

struct Shared {
  // A Shared with the initial state: mode "connecting", sync "idle".
  Shared(std::string activity_id, std::filesystem::path dir, std::string system);

  const std::filesystem::path dir;

  std::string system() const;
  void set_system(std::string text);
  std::string title() const;
  void set_title(std::string text);

  // A copy of the state the loop last published.
  TeamState snapshot() const;
  void store(const TeamState& state);
  // Changes the state in place under its lock (the order commands' local
  // changes); `change` must not wait.
  template <typename F>
  void update(F&& change) {
    std::lock_guard lock(state_mutex_);
    change(state_);
  }

  // Wakes the loop: a single stored permit, so the loop's next wait ends at
  // once; several wakes before it count as one.
  void wake() { notify.notify(); }
  rt::Notify notify;

  void push_outcome(FinishedRun run);
  std::vector<FinishedRun> take_outcomes();
  void push_board(NewBoard board);
  std::vector<NewBoard> take_boards();

  // Adds a one-shot deploy waiter (without waking) and answers its
  // receiving end.
  std::future<DeployAnswer> add_deploy_waiter();
  std::size_t deploy_waiters() const;
  // Takes the whole waiter list and gives each its own copy of `answer`; a
  // waiter whose receiver is gone is dropped silently.
  void answer_deploy_waiters(const DeployAnswer& answer);
  // The waiting side for a deployment: adds a waiter, wakes the loop and
  // waits for the answer at most `limit`. Nothing when no answer came in
  // time or the waiter was dropped unanswered.
  std::optional<DeployAnswer> ready_for_deploy(std::chrono::milliseconds limit);

  std::atomic<bool> stop{false};
  std::atomic<bool> takeover{false};
  std::atomic<bool> force{false};

 private:
  mutable std::mutex system_mutex_;
  std::string system_;
  mutable std::mutex title_mutex_;
  std::string title_{kDefaultTitle};
  mutable std::mutex state_mutex_;
  TeamState state_;
  std::mutex outcomes_mutex_;
  std::vector<FinishedRun> outcomes_;
  std::mutex boards_mutex_;
  std::vector<NewBoard> boards_;
  mutable std::mutex waiters_mutex_;
  std::vector<std::promise<DeployAnswer>> waiters_;
};

// The team loops that run: activity id → its loop's Shared. An entry exists
// exactly while a loop for that activity runs or is stopping. Each method
// holds the lock once, for a look-up or an update; the callbacks given run
// under it and must not wait.
class TeamRegistry {
 public:
  // The activity's Shared, or nullptr when no loop runs for it.
  std::shared_ptr<Shared> get(const std::string& activity_id) const EXCLUDES(mutex_);
  // When a loop runs for the activity: `revive` is given its Shared and
  // nullptr is answered. Otherwise the Shared `make` answers is entered and
  // answered; an error of `make` leaves the registry unchanged.
  Result<std::shared_ptr<Shared>> revive_or_add(const std::string& activity_id,
                                                const std::function<void(Shared&)>& revive,
                                                const std::function<Result<std::shared_ptr<Shared>>()>& make)
      EXCLUDES(mutex_);
  // After a loop's run ended: false when its stop was revoked meanwhile (the
  // loop runs on); else true, its entry removed when still `shared`.
  bool end_if_stopped(const std::string& activity_id, const std::shared_ptr<Shared>& shared) EXCLUDES(mutex_);
  // Asks every running loop to stop and wakes it.
  void stop_all() EXCLUDES(mutex_);
  // True when no loop runs or is stopping.
  bool empty() const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Shared>> loops_ GUARDED_BY(mutex_);
};

// The four timings of a loop.
struct LoopTimings {
  std::chrono::milliseconds pass{2'000};
  std::chrono::milliseconds idle{15'000};
  std::chrono::milliseconds renew{5'000};
  std::chrono::milliseconds syncing{700};
};

}  // namespace orvane::team
