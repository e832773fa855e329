/*
 * Drives one device's part in a team build: passes repeat until a stop flag is set, each fetching
 * the server's state, asking for the lease and then leading or following. A leader syncs the
 * folder, claims one order and starts it; a follower brings its folder to the team's commit. Agent
 * runs happen in order_job on another task, which hands its outcome back through Shared for
 * complete to settle in a later pass. Spawned tasks get copies, so the loop's own members stay
 * with its thread. A run is known by its run id, held in running_, planning_ or cancelled_runs_.
 */
#include "team/loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "gitsync/confined.h"
#include "team/repo_jobs.h"

namespace orvane::team {

// Source of run ids, shared by the loops of the process; complete finds the run of an outcome by
// them.
std::atomic<std::uint32_t> NEXT_REQUEST{1073741824u};

namespace {

// The longest lease time to live the loop counts (about 31 years).
constexpr std::uint64_t kLongestLeaseSeconds = 1'000'000'000;

// The job of a running order: runs it through `runner`, posts the last 120
// steps about once a second while they change, and queues the outcome with
// the closed steps in `shared`, then wakes the loop.
void order_job(OrderJob job, TeamIds ids, std::shared_ptr<OrderRunner> runner,
               std::shared_ptr<HttpApi> api, std::shared_ptr<Shared> shared) {
  auto recorder = job.recorder;
  const auto request = job.request;
  const auto order_id = job.order.id;
  auto run = rt::spawn([runner, job = std::move(job)] { return runner->run(job); });
  for (;;) {
    // Waits for a first step or the end of the run, then up to one more second, so that steps
    // arriving close together go out in one post. A failed post is ignored, since the closed steps
    // travel with the outcome.
    while (!run.ready() && !recorder->signal.wait_for(std::chrono::milliseconds(50))) {
    }
    if (run.ready() || run.wait_for(std::chrono::seconds(1))) break;
    if (auto steps = recorder->take_changed()) (void)api->post_progress(ids, order_id, *steps);
  }
  agent::OrderEnd outcome;
  try {
    outcome = run.get();
  } catch (const std::exception& error) {
    // Without an outcome, complete would not free the run's slot and the loop would take no
    // further orders.
    outcome = agent::OrderEnd{agent::OrderEnd::Kind::failed, error.what()};
  }
  shared->push_outcome(FinishedRun{request, std::move(outcome), recorder->close_all()});
}

}  // namespace

// state_ reads `shared` before shared_ is moved from it; members are initialised in the order of
// their declaration, so state_ must stay declared ahead of shared_.
TeamLoop::TeamLoop(std::shared_ptr<HttpApi> api, std::shared_ptr<OrderRunner> runner, TeamIds ids,
                   std::shared_ptr<Shared> shared, LoopTimings timings, Publish publish)
    : state_(shared->snapshot()),
      ids_(std::move(ids)),
      timings_(timings),
      api_(std::move(api)),
      runner_(std::move(runner)),
      shared_(std::move(shared)),
      publish_(std::move(publish)) {}

// Deploy waiters are answered straight after the pass, because the answer rests on its pass_done_
// and pass_head_. A signal on notify cuts the wait short.
void TeamLoop::run() {
  while (!shared_->stop.load()) {
    tick();
    answer_deploy_waiters();
    publish();
    (void)shared_->notify.wait_for(next_wait());
  }
  stop_sequence();
}

// A failed fetch or lease request ends the pass early with pass_done_ still false, so deploy
// waiters keep waiting unless the loop went solo. apply must come before the other steps, since it
// replaces the orders they read and change.
void TeamLoop::tick() {
  pass_done_ = false;
  pass_head_.reset();
  api_->refresh();
  auto fetched = api_->fetch_state(ids_);
  if (!fetched) return on_error(fetched.error());
  apply(std::move(*fetched));

  // Taken only after a successful fetch, so a wish for takeover outlasts a failed one. force
  // counts only along with takeover, but is cleared either way.
  bool takeover = shared_->takeover.exchange(false);
  bool force = shared_->force.exchange(false) && takeover;
  bool was_leader = is_leader_;
  bool named_holder = state_.holder.has_value();
  auto leased = api_->lease(ids_, false, takeover, force);
  if (!leased) return on_error(leased.error());
  on_lease(*leased);

  // The state was read before this lease request recorded the takeover:
  // the reply says whether it is pending now.
  bool pending = state_.takeover_pending || (leased->lease && leased->lease->takeover_pending);
  if (takeover && !is_leader_ && !pending) state_.error = std::string(kTakeoverFailed);
  if (!was_leader && is_leader_ && (takeover || !named_holder)) {
    // Running orders of other devices, or of no named device, are shown as queued. Only the local
    // copy changes: save_mode then saves at once, and fail_stranded passes them over.
    for (auto& order : state_.orders) {
      if (order.status == "running" && order.runner_device_id.value_or("") != ids_.device_id) {
        order.status = "queued";
      }
    }
  }

  // Cancels go out before outcomes are taken, so a run that stopped meanwhile is still reported as
  // cancelled. Outcomes come before the claims below, as they free the slots those check.
  cancel_requested_runs();
  for (auto& finished : shared_->take_outcomes()) complete(finished.run_id, finished.outcome, finished.steps);
  if (pending_discard_) (void)discard();
  save_boards();
  claim_own_plan();

  if (is_leader_) {
    lead();
  } else if (!follower_decision()) {
    return;  // skipped while the agent works here: deploy waiters wait
  }
  pass_done_ = true;
}

void TeamLoop::publish() {
  shared_->store(state_);
  if (publish_) publish_(state_);
}

// Solo, or once three errors have added up, the loop idles. With a pass time of 3 s, one queued or
// running order shortens the wait to 900 ms; a pass time of 500 ms stays 500 ms.
std::chrono::milliseconds TeamLoop::next_wait() const {
  if (state_.mode == "solo" || errors_ >= 3) return timings_.idle;
  auto wait = timings_.pass;
  for (const auto& order : state_.orders) {
    if (order.status == "queued" || order.status == "running") {
      return std::min(wait, std::chrono::milliseconds(900));
    }
  }
  return wait;
}

void TeamLoop::on_lease(const LeaseReply& reply) {
  if (reply.lease) {
    state_.holder = Person{reply.lease->holder.user_id, reply.lease->holder.name.value_or("")};
  } else {
    state_.holder.reset();
  }
  if (reply.leader) {
    is_leader_ = true;
    // Clamped so the deadline stays inside the clock's range: a time to
    // live of 10^11 s or more would overflow it into the past.
    const std::uint64_t ttl = std::clamp<std::uint64_t>(reply.ttl_seconds, 1, kLongestLeaseSeconds);
    // The lead is counted for 80 % of the time to live, so this device's deadline comes before the
    // lease runs out: 60 s gives about 48 s, and 0 is clamped to 1 and gives about 0.8 s.
    double seconds = static_cast<double>(ttl) * double(0.8f);
    lease_until_ = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
    state_.role = "leader";
  } else {
    lose_lead();
    state_.role = "follower";
  }
}

// 401, 403 and 404 turn the loop solo at once. Other errors are counted until apply sets the count
// back to 0: the first two show their text; from the third on, a loop with a known team stays in
// team mode and shows that it retries, while one without goes solo. With a known team, the lead
// outlasts such errors until lease_passed.
void TeamLoop::on_error(const ApiError& error) {
  if (error.is_answer(401) || error.is_answer(403) || error.is_answer(404)) {
    lose_lead();
    state_.mode = "solo";
    state_.role.reset();
    state_.error = std::string(error.status == 401 ? kSignedOut : error.status == 403 ? kNoTeam : kNoWorkspace);
    return;
  }
  errors_ += 1;
  if (is_leader_ && lease_passed()) {
    lose_lead();
    state_.role = "follower";
  }
  if (errors_ < 3) {
    state_.error = error.text();
  } else if (state_.team) {
    state_.error = fmt::format(fmt::runtime(kRetrying), error.text());
  } else {
    lose_lead();
    state_.mode = "solo";
    state_.role.reset();
    state_.error = fmt::format(fmt::runtime(kUnreachable), error.text());
  }
}

void TeamLoop::renew() {
  auto leased = api_->lease(ids_, false, false, false);
  if (leased) return on_lease(*leased);
  if (is_leader_ && lease_passed()) {
    lose_lead();
    state_.role = "follower";
  }
}

// The running order is cancelled, not finished: its run waits in cancelled_runs_ until its outcome
// arrives, when complete puts the work aside. lead claims nothing while such a run is left, since
// it may still write the folder. A plan in planning_ goes on.
void TeamLoop::lose_lead() {
  is_leader_ = false;
  leader_ready_ = false;
  if (running_) {
    auto taken = std::move(*running_);
    running_.reset();
    runner_->cancel(taken.run_id);
    cancelled_runs_.push_back({taken.run_id, order_title(taken.order.text)});
  }
  clear_running();
}

void TeamLoop::put_order(const Order& order) {
  for (auto& existing : state_.orders) {
    if (existing.id == order.id) {
      existing = order;
      return;
    }
  }
  state_.orders.push_back(order);
}

// Shows the run that is left rather than always clearing: running_ first, else planning_, else
// none. The slot of an ended run must be emptied before the call.
void TeamLoop::clear_running() {
  const auto& current = running_ ? running_ : planning_;
  if (current) {
    state_.running_order_id = current->order.id;
    state_.agent_request_id = current->run_id;
  } else {
    state_.running_order_id.reset();
    state_.agent_request_id.reset();
  }
}

gitsync::TeamRemote TeamLoop::git_args() const {
  gitsync::TeamRemote args;
  args.folder = shared_->dir;
  args.url = team_remote_url(api_->base(), repo_);
  if (auto cookie = api_->cookie(); !cookie.empty()) args.headers.push_back("Cookie: " + cookie);
  if (me_) args.author = {me_->name.value_or(""), me_->email.value_or("")};
  return args;
}

// Blocks the loop until the job ends, but renews the lease meanwhile, so a long job does not cost
// the lead. The syncing status appears only for jobs longer than timings_.syncing. A renewal may
// itself lose the lead, so is_leader_ must be looked at again afterwards, as lead does.
Result<gitsync::Saved> TeamLoop::keep_alive(rt::Task<Result<gitsync::Saved>> job) {
  if (!job.wait_for(timings_.syncing)) {
    state_.sync.status = "syncing";
    publish();
    while (!job.wait_for(timings_.renew)) {
      if (is_leader_) renew();
    }
  }
  try {
    return job.get();
  } catch (const std::exception& error) {
    return fail(std::string("repository job lost: ") + error.what());
  } catch (...) {
    return fail(std::string("repository job lost"));
  }
}

void TeamLoop::sync_ok(const gitsync::Saved& saved) {
  // Two levels: the outer value says that this pass synced, the inner one whether the folder has a
  // commit. Deploy waiters are thus answered without a second look at the folder, even when it has
  // none.
  pass_head_ = saved.head ? std::optional<std::string>(gitsync::to_hex(*saved.head)) : std::nullopt;
  if (saved.head) {
    state_.sync.head = pass_head_->value().substr(0, 7);
  } else {
    state_.sync.head.reset();
  }
  state_.sync.message = sync_message(saved);
  state_.sync.at = iso_now();
  if (saved.backup) state_.sync.backup_at = iso_now();
  state_.sync.status = "synced";
}

void TeamLoop::sync_failed(const std::string& text) {
  state_.sync.status = "error";
  state_.sync.message = text;
  state_.sync.at = iso_now();
}

void TeamLoop::follow() {
  auto args = git_args();
  if (args.url.empty()) return sync_failed(unusable_repository());
  auto title = shared_->title();
  auto saved = keep_alive(git([args = std::move(args), title] { return follower_step(args, title); }));
  if (!saved) return sync_failed(saved.error());
  sync_ok(*saved);
}

// Claims at most one order, and only when the folder is free: no run of its own, no busy agent, no
// cancelled run still ending, no discard outstanding. Lead and agent are checked again after
// leader_step, since that job may take long and its renewals may end the lead.
void TeamLoop::lead() {
  if (running_ || runner_->is_busy(state_.activity_id) || !cancelled_runs_.empty()) return;
  if (!discard()) return;
  if (!leader_step()) return;
  if (!is_leader_) return;
  fail_stranded();
  if (runner_->is_busy(state_.activity_id)) return;
  auto claimed = api_->claim(ids_);
  if (!claimed) {
    if (claimed.error().is_answer(409)) {
      lose_lead();
      state_.role = "follower";
    } else {
      state_.error = claimed.error().text();
    }
    return;
  }
  if (!claimed->order) return;
  if (claimed->order->revert_of) return revert(std::move(*claimed->order));
  if (claimed->order->mode == "off") return deliver_message(std::move(*claimed->order));
  start(std::move(*claimed->order), false);
}

bool TeamLoop::leader_step() {
  gitsync::LeaderStep step;
  auto args = git_args();
  if (args.url.empty()) {
    leader_ready_ = false;
    pending_save_.reset();
    sync_failed(unusable_repository());
    return false;
  }
  step.folder = args.folder;
  step.url = args.url;
  step.headers = args.headers;
  step.author = args.author;
  step.title = shared_->title();
  // Set as long as no step has succeeded since leader_ready_ was last cleared, which a failed
  // step, a failed order save, a lost lead or a changed repository path does.
  step.takeover = !leader_ready_;
  step.mode = save_mode();
  auto saved = keep_alive(git([step = std::move(step)] { return gitsync::confined::leader_step(step); }));
  if (!saved) {
    leader_ready_ = false;
    pending_save_.reset();
    sync_failed(saved.error());
    return false;
  }
  leader_ready_ = true;
  // Counts the passes in a row that found the same fingerprint; save_mode reads the count before
  // the next step. Fingerprint 77 in passes 1 and 2 gives 2, so pass 3 asks to save if it is still
  // 77; another fingerprint starts again at 1.
  if (pending_save_ && saved->pending && pending_save_->fingerprint == *saved->pending) {
    pending_save_->passes += 1;
  } else if (saved->pending) {
    pending_save_ = PendingSave{*saved->pending, 1};
  } else {
    pending_save_.reset();
  }
  sync_ok(*saved);
  return true;
}

void TeamLoop::start(Order order, bool plan) {
  const std::uint32_t run_id = NEXT_REQUEST.fetch_add(1);
  OrderJob job{state_.activity_id, shared_->dir, shared_->system(), order, std::make_shared<StepRecorder>(), run_id};
  state_.running_order_id = order.id;
  state_.agent_request_id = run_id;
  put_order(order);
  (plan ? planning_ : running_) = RunningOrder{order, run_id, false};
  publish();
  (void)rt::spawn([job = std::move(job), ids = ids_, runner = runner_, api = api_, shared = shared_]() mutable {
    order_job(std::move(job), std::move(ids), std::move(runner), std::move(api), std::move(shared));
  });
}

// Looks for the run in planning_, cancelled_runs_ and running_ in turn; an outcome with an unknown
// run id is dropped. Only a finished order from running_ that is not a plan is saved as a commit.
void TeamLoop::complete(std::uint32_t run_id, const agent::OrderEnd& outcome, const std::vector<json>& steps) {
  if (planning_ && planning_->run_id == run_id) {
    auto taken = std::move(*planning_);
    planning_.reset();
    return finish_order(taken, outcome, steps, std::nullopt, false, false);
  }
  for (auto at = cancelled_runs_.begin(); at != cancelled_runs_.end(); ++at) {
    if (at->run_id != run_id) continue;
    pending_discard_ = fmt::format(fmt::runtime(kStoppedWork), at->title);
    cancelled_runs_.erase(at);
    (void)discard();
    return;
  }
  if (!running_ || running_->run_id != run_id) return;
  // Emptied before keep_alive: should a renewal there lose the lead, lose_lead would otherwise
  // move this ended run to cancelled_runs_, where no further outcome would remove it and lead
  // would stay blocked.
  auto taken = std::move(*running_);
  running_.reset();
  if (!is_leader_) return clear_running();
  if (taken.order.mode == "plan") return finish_order(taken, outcome, steps, std::nullopt, false, false);

  std::optional<std::string> commit;
  bool backup_made = false;
  agent::OrderEnd told = outcome;
  if (outcome.kind == agent::OrderEnd::Kind::done) {
    auto saved = keep_alive(git([args = git_args(), message = commit_message(taken.order)] {
      return gitsync::confined::save_order(args, message);
    }));
    if (saved) {
      sync_ok(*saved);
      if (saved->commit) commit = gitsync::to_hex(*saved->commit);
    } else {
      // The team must not see success for work that is not in its
      // repository: the order fails and its work is put aside.
      leader_ready_ = false;
      sync_failed(saved.error());
      told = agent::OrderEnd{agent::OrderEnd::Kind::failed, saved.error()};
      backup_made = put_aside(kFailedWork, taken.order);
    }
  } else if (outcome.kind == agent::OrderEnd::Kind::failed) {
    backup_made = put_aside(kFailedWork, taken.order);
  } else if (outcome.kind == agent::OrderEnd::Kind::stopped) {
    backup_made = put_aside(kStoppedWork, taken.order);
  }
  finish_order(taken, told, steps, commit, backup_made, true);
}

// pending_discard_ is set first, so work that cannot be put aside now is tried again in the next
// pass. True only when a backup was made, which adds the note to the result.
bool TeamLoop::put_aside(std::string_view text, const Order& order) {
  pending_discard_ = fmt::format(fmt::runtime(text), order_title(order.text));
  auto saved = discard();
  return saved && saved->backup.has_value();
}

void TeamLoop::finish_order(const RunningOrder& taken, const agent::OrderEnd& outcome, const std::vector<json>& steps,
                  const std::optional<std::string>& commit, bool backup_made, bool board) {
  std::string status = outcome.kind == agent::OrderEnd::Kind::done ? "done" : "failed";
  std::string result;
  switch (outcome.kind) {
    case agent::OrderEnd::Kind::done:
    case agent::OrderEnd::Kind::not_started: result = outcome.text; break;
    case agent::OrderEnd::Kind::failed: result = outcome.text + (backup_made ? std::string(kBackupNote) : ""); break;
    case agent::OrderEnd::Kind::stopped: result = std::string(taken.cancel_sent ? kCancelled : kStopped); break;
  }
  auto finished = api_->finish(ids_, taken.order.id, status, result, commit, steps);
  clear_running();
  if (!finished) {
    state_.error = fmt::format(fmt::runtime(kFinishFailed), finished.error().text());
    return;
  }
  put_order(*finished);
  if (board) update_board(*finished, result);
}

// With nothing to discard this succeeds with an empty Saved, so lead can call it without asking
// first. After a failure the message stays for the next try.
Result<gitsync::Saved> TeamLoop::discard() {
  if (!pending_discard_) return gitsync::Saved{};
  auto saved = keep_alive(git([folder = shared_->dir, message = *pending_discard_] {
    return gitsync::confined::discard_work(folder, message);
  }));
  if (!saved) {
    sync_failed(saved.error());
    return saved;
  }
  pending_discard_.reset();
  auto shown = *saved;
  // Left out of the shown copy, so sync_ok does not set backup_at; the returned result keeps the
  // backup for put_aside.
  shown.backup.reset();
  sync_ok(shown);
  return saved;
}

void TeamLoop::update_board(const Order& order, const std::string& result) {
  (void)rt::spawn([board = state_.board, order, result, runner = runner_, shared = shared_] {
    if (auto made = runner->board(board, order, result)) shared->push_board(NewBoard{order.id, std::move(*made)});
  });
}

void TeamLoop::save_boards() {
  for (auto& made : shared_->take_boards()) {
    auto posted = api_->post_board(ids_, made.board, made.order_id);
    if (posted) {
      state_.board = made.board;
    } else {
      state_.error = fmt::format(fmt::runtime(kBoardFailed), posted.error().text());
    }
  }
}

// cancel_sent keeps the runner from being told twice and later lets finish_order word a stopped
// run as cancelled.
void TeamLoop::cancel_requested_runs() {
  for (auto* mine : {&running_, &planning_}) {
    if (!*mine || (*mine)->cancel_sent) continue;
    for (const auto& order : state_.orders) {
      if (order.id == (*mine)->order.id && order.status == "running" && order.cancel_requested) {
        (*mine)->cancel_sent = true;
        runner_->cancel((*mine)->run_id);
        break;
      }
    }
  }
}

// Leader and follower alike run the plans this user queued; a run in either slot or a busy agent
// puts them off.
void TeamLoop::claim_own_plan() {
  if (running_ || planning_ || runner_->is_busy(state_.activity_id) || !me_) return;
  bool queued = false;
  for (const auto& order : state_.orders) {
    if (order.status == "queued" && order.mode == "plan" && order.author_id == me_->user_id) queued = true;
  }
  if (!queued) return;
  auto claimed = api_->claim_plan(ids_);
  if (!claimed) {
    state_.error = claimed.error().text();
    return;
  }
  if (claimed->order) start(std::move(*claimed->order), true);
}

// Fails orders listed as running on this device, or on no named one, that neither slot holds, such
// as those left by an earlier process. Ids are collected first, because put_order may grow
// state_.orders and invalidate a loop over it.
void TeamLoop::fail_stranded() {
  std::vector<std::string> stranded;
  for (const auto& order : state_.orders) {
    if (order.status != "running") continue;
    if (running_ && running_->order.id == order.id) continue;
    if (planning_ && planning_->order.id == order.id) continue;
    if (order.runner_device_id && *order.runner_device_id != ids_.device_id) continue;
    stranded.push_back(order.id);
  }
  for (const auto& id : stranded) {
    auto finished = api_->finish(ids_, id, "failed", std::string(kStranded), std::nullopt, {});
    if (finished) {
      put_order(*finished);
    } else {
      state_.error = fmt::format(fmt::runtime(kFinishFailed), finished.error().text());
    }
  }
}

void TeamLoop::deliver_message(Order order) {
  auto finished = api_->finish(ids_, order.id, "done", "", std::nullopt, {});
  if (!finished) {
    put_order(order);
    state_.error = fmt::format(fmt::runtime(kFinishFailed), finished.error().text());
    return;
  }
  put_order(*finished);
}

// Runs no agent, so no request id is shown. `saved` starts out as a failure, so an order without a
// commit id takes the same way to a failed finish as a revert that went wrong.
void TeamLoop::revert(Order order) {
  state_.running_order_id = order.id;
  state_.agent_request_id.reset();
  put_order(order);
  publish();
  auto message = commit_message(order);
  Result<gitsync::Saved> saved = fail(std::string(kNothingToRevert));
  if (order.revert_sha && !order.revert_sha->empty()) {
    saved = keep_alive(git([args = git_args(), sha = *order.revert_sha, message] {
      return gitsync::confined::revert_commit(args, sha, message);
    }));
  }
  std::optional<std::string> commit;
  std::string result;
  if (saved) {
    sync_ok(*saved);
    result = std::string(kReverted);
    if (saved->commit) commit = gitsync::to_hex(*saved->commit);
  } else {
    result = saved.error();
  }
  auto finished = api_->finish(ids_, order.id, saved ? "done" : "failed", result, commit, {});
  clear_running();
  if (!finished) {
    state_.error = fmt::format(fmt::runtime(kFinishFailed), finished.error().text());
    return;
  }
  put_order(*finished);
  update_board(*finished, result);
}

// Dropping the lead cancels the run; the lease is then released rather than left to expire.
// Cancelled runs get up to 20 s to end, so that complete can put their work aside. Emptying
// planning_ makes a late plan outcome an unknown one, which complete drops.
void TeamLoop::stop_sequence() {
  if (is_leader_) {
    lose_lead();
    (void)api_->lease(ids_, true, false, false);
  }
  if (planning_) {
    runner_->cancel(planning_->run_id);
    planning_.reset();
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cancelled_runs_.empty() && std::chrono::steady_clock::now() < deadline) {
    (void)shared_->notify.wait_for(std::chrono::milliseconds(100));
    for (auto& finished : shared_->take_outcomes()) complete(finished.run_id, finished.outcome, finished.steps);
  }
  clear_running();
  state_.role.reset();
  publish();
}

void TeamLoop::answer_deploy_waiters() {
  // Nobody waits: nothing is asked of the folder.
  if (shared_->deploy_waiters() == 0) return;
  if (state_.mode == "solo") return shared_->answer_deploy_waiters(std::optional<std::string>());
  if (!pass_done_) return;
  if (running_) return shared_->answer_deploy_waiters(fail(std::string(kDeployRunning)));
  if (planning_) return shared_->answer_deploy_waiters(fail(std::string(kDeployPlanning)));
  if (state_.sync.status == "error") {
    return shared_->answer_deploy_waiters(
        fail(fmt::format(fmt::runtime(kDeploySyncFailed), state_.sync.message.value_or(""))));
  }
  // A pass may leave the folder as it was without a sync; the head is then read from the folder.
  shared_->answer_deploy_waiters(pass_head_ ? *pass_head_ : gitsync::confined::folder_head(shared_->dir));
}

std::optional<std::pair<std::uint64_t, std::uint32_t>> TeamLoop::pending_save() const {
  if (!pending_save_) return std::nullopt;
  return std::pair{pending_save_->fingerprint, pending_save_->passes};
}

void TeamLoop::apply(BuildState fetched) {
  errors_ = 0;
  state_.mode = "team";
  state_.error.reset();
  state_.me = Person{fetched.me.user_id, fetched.me.name.value_or("")};
  state_.team = fetched.team;
  state_.takeover_pending.reset();
  state_.holder.reset();
  if (fetched.lease) {
    if (fetched.lease->takeover_pending) state_.takeover_pending = fetched.lease->takeover_pending->user_id;
    state_.holder = Person{fetched.lease->holder.user_id, fetched.lease->holder.name.value_or("")};
  }
  state_.orders = std::move(fetched.orders);
  state_.board = std::move(fetched.board);
  state_.ai = fetched.ai;
  // The fetched list may lack a run of this device or still have it as queued; the local copy then
  // wins, so the loop keeps showing its own run.
  for (const auto* mine : {&running_, &planning_}) {
    if (!*mine) continue;
    bool kept = false;
    for (const auto& order : state_.orders) {
      if (order.id == (*mine)->order.id && order.status != "queued") kept = true;
    }
    if (!kept) put_order((*mine)->order);
  }
  me_ = std::move(fetched.me);
  if (repo_ && repo_->path != fetched.repo.path) {
    leader_ready_ = false;
    pending_save_.reset();
    state_.sync = SyncState{};
  }
  repo_ = std::move(fetched.repo);
}

// False only while the agent works here. A follower syncs when a deploy waits, when the last sync
// did not succeed, or when its head differs from the team's and no order is running; a plan of its
// own puts off even a deploy's sync.
bool TeamLoop::follower_decision() {
  if (planning_) return true;
  // The agent of this device may be writing the folder (a student's own
  // request): a reset now would pull the files from under it.
  if (runner_->is_busy(state_.activity_id)) return false;
  if (shared_->deploy_waiters() > 0) {
    follow();
    return true;
  }
  if (state_.sync.status == "synced") {
    if (repo_ && repo_->head && gitsync::confined::folder_head(shared_->dir) == repo_->head) return true;
    for (const auto& order : state_.orders) {
      if (order.status == "running") return true;
    }
  }
  follow();
  return true;
}

// Saves at once for a waiting deploy or a queued order, so that neither has to wait; otherwise the
// content must hold still for two passes.
gitsync::SaveMode TeamLoop::save_mode() const {
  if (shared_->deploy_waiters() > 0) return gitsync::SaveMode::now();
  for (const auto& order : state_.orders) {
    if (order.status == "queued") return gitsync::SaveMode::now();
  }
  if (pending_save_ && pending_save_->passes >= 2) return gitsync::SaveMode::if_unchanged(pending_save_->fingerprint);
  return gitsync::SaveMode::never();
}

std::string TeamLoop::unusable_repository() const {
  return fmt::format(fmt::runtime(kUnusableRepository), repo_ ? repo_->path : std::string());
}

}  // namespace orvane::team
