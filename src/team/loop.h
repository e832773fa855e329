// The team loop of one activity: passes that read the team's state, hold or
// follow the lease, and keep the activity folder in step with the team
// repository (the leader saves and pushes, a follower resets to the team's
// main); after each pass it answers the deploy waiters, publishes its state
// and waits (2 s; at most 0.9 s while orders wait or run; 15 s in solo or
// after three failed passes; a wake of Shared ends the wait at once).
//
// It talks to the class server through HttpApi and to the agent through an
// OrderRunner (team/runner.h), the part tests script. The loop task is the
// only user of a TeamLoop; every request and repository job is awaited in
// turn, and no lock of Shared is held across a wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gitsync/gitsync.h"
#include "team/api.h"
#include "team/records.h"
#include "team/registry.h"
#include "team/runner.h"
#include "team/texts.h"
#include "util/result.h"
#include "util/rt.h"
#include "util/url.h"

namespace orvane::team {

// "YYYY-MM-DDTHH:MM:SS.mmmZ" of the system clock (1970-01-01T00:00:00.000Z
// before 1970).
std::string iso_now();
// The first non-blank line of `text`, trimmed, cut to 71 characters and "…"
// when longer than 72; "Order" when no line has content.
std::string order_title(std::string_view text);
// The sync message for files left out for their size, or none.
std::optional<std::string> too_large_message(const std::vector<std::string>& files);
// The sync's message: too_large_message of the files over the size limit,
// then, on a line of its own, the links of the team's commit that lead out
// of the folder and were checked out as plain files.
std::optional<std::string> sync_message(const gitsync::Saved& saved);
// The team repository's address: `path` resolved against `base` when it has
// base's origin, else "".
std::string team_remote_url(const url::Url& base, const std::optional<RepoInfo>& repo);

// "{title}\n\nRequested-by: {authorName}".
std::string commit_message(const Order& order);

// Agent run ids of team orders: one process-wide counter from 2^30, apart
// from the run ids the page picks.
extern std::atomic<std::uint32_t> NEXT_REQUEST;

// An order this device carries out.
struct RunningOrder {
  Order order{};
  std::uint32_t run_id = 0;
  bool cancel_sent = false;
};

class TeamLoop {
 public:
  using Publish = std::function<void(const TeamState&)>;

  TeamLoop(std::shared_ptr<HttpApi> api, std::shared_ptr<OrderRunner> runner, TeamIds ids,
           std::shared_ptr<Shared> shared, LoopTimings timings, Publish publish);

  // Passes until the stop flag is set, then the stop sequence: a held lease
  // released, this device's runs cancelled and their work put aside (waiting
  // up to 20 s for them), the role cleared and published.
  void run();
  // One pass.
  void tick();
  // Answers the deploy waiters after a pass.
  void answer_deploy_waiters();
  // Stores the state in Shared and hands it to the publish callback.
  void publish();
  // The wait after a pass.
  std::chrono::milliseconds next_wait() const;

  // Runs a repository job on the blocking pool.
  template <typename Job>
  rt::Task<Result<gitsync::Saved>> git(Job job) {
    return rt::spawn_blocking(std::move(job));
  }
  // Awaits a repository job: "syncing" once it ran for the syncing delay,
  // then a leader renews its lease every renew interval.
  Result<gitsync::Saved> keep_alive(rt::Task<Result<gitsync::Saved>> job);

  const TeamState& state() const { return state_; }
  bool is_leader() const { return is_leader_; }
  bool leader_ready() const { return leader_ready_; }
  std::uint32_t errors() const { return errors_; }
  std::optional<std::chrono::steady_clock::time_point> lease_until() const { return lease_until_; }
  // The fingerprint of the change a leader has seen unchanged, and over how
  // many passes.
  std::optional<std::pair<std::uint64_t, std::uint32_t>> pending_save() const;

 private:
  struct PendingSave {
    std::uint64_t fingerprint = 0;
    std::uint32_t passes = 0;
  };
  struct CancelledRun {
    std::uint32_t run_id = 0;
    std::string title{};
  };

  void stop_sequence();
  void apply(BuildState fetched);
  void on_lease(const LeaseReply& reply);
  void on_error(const ApiError& error);
  void renew();
  void lose_lead();
  void put_order(const Order& order);
  void clear_running();
  gitsync::TeamRemote git_args() const;
  void sync_ok(const gitsync::Saved& saved);
  void sync_failed(const std::string& text);

  // The follower's decision; false when the step was skipped because this
  // device's agent works in the folder (the pass then counts as not done).
  bool follower_decision();
  // The follower's repository step.
  void follow();
  // The leader pass.
  void lead();
  // The leader's repository step; false when it failed.
  bool leader_step();
  gitsync::SaveMode save_mode() const;
  bool lease_passed() const { return !lease_until_ || std::chrono::steady_clock::now() >= *lease_until_; }
  std::string unusable_repository() const;

  // Records the order as running here and spawns its job.
  void start(Order order, bool plan);
  // Handles one finished run.
  void complete(std::uint32_t run_id, const agent::OrderEnd& outcome, const std::vector<json>& steps);
  // Puts the folder's work aside under `text`; true when a backup was made.
  bool put_aside(std::string_view text, const Order& order);
  // Finishes an order on the class server by its outcome.
  void finish_order(const RunningOrder& taken, const agent::OrderEnd& outcome, const std::vector<json>& steps,
                    const std::optional<std::string>& commit, bool backup_made, bool board);
  // Puts aside the work of a failed run while a discard is pending.
  Result<gitsync::Saved> discard();
  // Starts the board task of a finished order.
  void update_board(const Order& order, const std::string& result);
  // Sends the queued team boards.
  void save_boards();
  // Cancels, once each, this device's runs of orders a member asked to stop.
  void cancel_requested_runs();
  // Claims and starts this member's own queued plan order.
  void claim_own_plan();
  // Finishes the orders the class server counts as running on this device
  // although nothing runs them.
  void fail_stranded();
  // A message to the team (mode "off") has nothing for the agent to do: it
  // is finished at once, with no run, commit or board.
  void deliver_message(Order order);
  // Carries out a claimed revert order.
  void revert(Order order);

  TeamState state_;
  TeamIds ids_;
  LoopTimings timings_;
  std::shared_ptr<HttpApi> api_;
  std::shared_ptr<OrderRunner> runner_;
  std::shared_ptr<Shared> shared_;
  Publish publish_;
  std::optional<Me> me_{};
  std::optional<RepoInfo> repo_{};
  std::optional<RunningOrder> running_{};
  std::optional<RunningOrder> planning_{};
  std::vector<CancelledRun> cancelled_runs_{};
  std::optional<std::string> pending_discard_{};
  std::optional<PendingSave> pending_save_{};
  std::optional<std::chrono::steady_clock::time_point> lease_until_{};
  std::uint32_t errors_ = 0;
  bool is_leader_ = false;
  bool leader_ready_ = false;
  bool pass_done_ = false;
  // The folder's head as the last repository step of this pass left it
  // (unset: no step ran this pass), so a deploy waiter is answered without
  // asking again.
  std::optional<std::optional<std::string>> pass_head_{};
};

}  // namespace orvane::team
