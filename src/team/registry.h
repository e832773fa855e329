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
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "team/records.h"
#include "util/json.h"
#include "util/result.h"
#include "util/rt.h"

namespace orvane::team {

inline constexpr std::string_view kDefaultTitle = "우리 앱";

// The answer a deploy waiter gets: the folder's synchronised commit (40 hex
// digits), no commit, or an error text.
using DeployAnswer = Result<std::optional<std::string>>;

// How an order's run ended. `not_started`: the agent refused to start it
// (no agent state, or a live run in the conversation), so the folder holds
// nothing of it.
struct Outcome {
  enum class Kind { done, failed, stopped, not_started };
  Kind kind = Kind::failed;
  std::string text{};  // the result (done) or the error text (failed, not_started)
};

// A finished order run, as its job reports it.
struct FinishedRun {
  std::uint32_t run_id = 0;
  Outcome outcome{};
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

struct TeamRegistry {
  std::mutex mutex;
  // Activity id → its team loop's shared state; an entry exists exactly
  // while a loop for that activity runs or is stopping.
  std::unordered_map<std::string, std::shared_ptr<Shared>> loops;

  // The activity's Shared, or nullptr when no loop runs for it.
  std::shared_ptr<Shared> get(const std::string& activity_id) {
    std::lock_guard lock(mutex);
    auto at = loops.find(activity_id);
    return at == loops.end() ? nullptr : at->second;
  }
};

// The four timings of a loop.
struct LoopTimings {
  std::chrono::milliseconds pass{2'000};
  std::chrono::milliseconds idle{15'000};
  std::chrono::milliseconds renew{5'000};
  std::chrono::milliseconds syncing{700};
};

}  // namespace orvane::team
