/*
 * Connects the application's team commands to the loops that run in their own tasks. A start
 * checks its input, then revives the registered loop or adds a new one under the registry's lock,
 * and spawns a task only for a new one. The other commands look up the shared object and either
 * set flags and wake the loop, or read its last stored state. The runner turns a loop's orders
 * into blocking calls to the agent.
 */
#include "team/start.h"

#include <fmt/format.h>

#include "activity/activity_dir.h"
#include "agent/order.h"
#include "agent/state.h"
#include "agent/team_board.h"
#include "team/api.h"
#include "team/loop.h"
#include "team/texts.h"
#include "util/rt.h"
#include "util/text.h"

namespace orvane::team {
namespace {

// The loop task: runs the loop; after a stop it removes its own registry
// entry, unless a team_start revoked the stop meanwhile (then it runs on).
void loop_task(TeamLoop loop, std::shared_ptr<TeamRegistry> registry, std::shared_ptr<Shared> shared,
               std::string activity_id) {
  // The loop is entered once even when a stop arrives before the task begins, and the same object
  // is run again after a revoked stop, so run() has to cope with being called repeatedly.
  do {
    loop.run();
  } while (!registry->end_if_stopped(activity_id, shared));
}

}  // namespace

agent::OrderEnd AgentRunner::run(const OrderJob& job) {
  auto message = fmt::format("[{}] {}", job.order.author_name, job.order.text);
  auto recorder = job.recorder;
  // The observer holds its own reference to the recorder, which therefore lives as long as
  // anything still holds the observer, even past the job.
  agent::Observer observer = std::make_shared<const std::function<void(const json&)>>(
      [recorder](const json& event) { recorder->on_event(event); });
  return agent::run_order(app_, job.conversation, job.folder, job.system, observer, job.request,
                          job.order.mode == "plan", message);
}

std::optional<json> AgentRunner::board(const std::optional<json>& board, const Order& order,
                                       const std::string& result) {
  return agent::team_board(app_, board, order.author_name, order.text, result);
}

bool AgentRunner::is_busy(const std::string& activity_id) const { return agent::is_busy(app_, activity_id); }

void AgentRunner::cancel(std::uint32_t run_id) {
  if (auto state = app_.state<agent::AgentState>()) agent::cancel(*state, run_id);
}

void emit_state(const shell::App& app, const TeamState& state) { (void)app.emit("team-state", to_json(state)); }

Status team_start(const shell::App& app, const std::shared_ptr<TeamRegistry>& registry, const std::string& project_id,
                  const std::string& activity_id, const std::string& dir, const std::string& system,
                  const std::optional<std::string>& title) {
  // Ids and folder are checked before the registry is touched, so a refused start leaves a running
  // loop as it was.
  if (!valid_id(project_id) || !valid_id(activity_id)) return fail(std::string(kInvalidId));
  TRY_STATUS(activity::activity_dir(dir));
  // A title that trims to nothing counts as not given: a running loop then keeps the title it has.
  std::optional<std::string> given;
  if (title) {
    auto trimmed = text::trim(*title);
    if (!trimmed.empty()) given = std::string(trimmed);
  }

  // Filled by make only. It stays null after a revival, where the early return below keeps it from
  // being used.
  std::shared_ptr<HttpApi> api;
  auto revive = [&](Shared& running) {
    running.set_system(system);
    if (given) running.set_title(*given);
    // The stop is cleared before the wake, so that the woken loop does not act on the old one. The
    // registry's lock is held here, so the loop cannot remove its entry in between.
    running.stop.store(false);
    running.wake();
  };
  auto make = [&]() -> Result<std::shared_ptr<Shared>> {
    // The step that can fail comes first; its error leaves through revive_or_add with no entry
    // added.
    api = TRY(HttpApi::for_app(app));
    auto made = std::make_shared<Shared>(activity_id, dir, system);
    if (given) made->set_title(*given);
    return made;
  };
  auto shared = TRY(registry->revive_or_add(activity_id, revive, make));
  // Revived: the task already running carries on with the new texts.
  if (!shared) return {};
  // The device's id is read from, or first written to, the data folder: in
  // the loop's own task, which alone needs it.
  (void)rt::spawn([app, api, registry, shared, project_id, activity_id]() mutable {
    TeamIds ids{project_id, activity_id, device_id()};
    TeamLoop loop(api, std::make_shared<AgentRunner>(app), std::move(ids), shared, LoopTimings{},
                  [weak = app.weak()](const TeamState& state) {
                    // Once the application handle can no longer be locked, states are dropped.
                    if (auto held = weak.lock()) emit_state(*held, state);
                  });
    loop_task(std::move(loop), registry, shared, activity_id);
  });
  return {};
}

void team_stop(TeamRegistry& registry, const std::string& activity_id) {
  if (auto shared = registry.get(activity_id)) {
    // Only a request: the entry stays, and team_state keeps answering, until the loop's own task
    // removes it.
    shared->stop.store(true);
    shared->wake();
  }
}

ordered_json team_state(TeamRegistry& registry, const std::string& activity_id) {
  auto shared = registry.get(activity_id);
  if (!shared) return nullptr;
  return to_json(shared->snapshot());
}

Status team_takeover(TeamRegistry& registry, const std::string& activity_id, std::optional<bool> force) {
  auto shared = registry.get(activity_id);
  if (!shared) return fail(std::string(kNotReady));
  shared->takeover.store(true);
  // A missing force counts as false, and false leaves the flag as it is.
  if (force.value_or(false)) shared->force.store(true);
  shared->wake();
  return {};
}

void stop_all(TeamRegistry& registry) { registry.stop_all(); }

}  // namespace orvane::team
