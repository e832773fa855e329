// Team mode: the commands whose bodies live in team/ (start.h for the four
// that answer at once, orders.h for the order commands). Each handler takes
// the command's state objects, then its arguments, and calls its body.
#include "lib/commands.h"

#include "team/registry.h"
#include "team/orders.h"
#include "team/start.h"

namespace orvane::lib::commands {

// The four commands that answer from the loop's registry run in the
// activity's lane, one after another in call order: a stop or a state asked
// right after a start finds the loop the start added. Their handlers only
// check the arguments on the delivering thread.
std::optional<std::string> team_lane(const Call& call) {
  auto activity_id = call.text("activityId");
  if (!activity_id) return std::nullopt;
  return "team " + *activity_id;
}

Answer team_start_arguments(const Call& call) {
  (void)TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  (void)TRY(call.text("projectId"));
  (void)TRY(call.text("activityId"));
  (void)TRY(call.text("dir"));
  (void)TRY(call.text("system"));
  (void)TRY(call.optional_text("title"));
  return nullptr;
}

// Starts the activity's team loop, or updates the running loop's texts;
// answers null. team_start's slow part: it resolves the folder.
Answer team_start(const Call& call) {
  auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  auto project_id = TRY(call.text("projectId"));
  auto activity_id = TRY(call.text("activityId"));
  auto dir = TRY(call.text("dir"));
  auto system = TRY(call.text("system"));
  auto title = TRY(call.optional_text("title"));
  return answer_null(team::team_start(call.app(), team_registry, project_id, activity_id, dir, system, title));
}

Answer team_stop_arguments(const Call& call) {
  (void)TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  (void)TRY(call.text("activityId"));
  return nullptr;
}

// Asks the activity's team loop to stop; answers null.
Answer team_stop(const Call& call) {
  auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  auto activity_id = TRY(call.text("activityId"));
  team::team_stop(*team_registry, activity_id);
  return ordered_json(nullptr);
}

Answer team_state_arguments(const Call& call) { return team_stop_arguments(call); }

// Answers the activity's TeamState, or null when no loop runs.
Answer team_state(const Call& call) {
  auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  auto activity_id = TRY(call.text("activityId"));
  return team::team_state(*team_registry, activity_id);
}

Answer team_takeover_arguments(const Call& call) {
  (void)TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  (void)TRY(call.text("activityId"));
  (void)TRY(call.optional_bool("force"));
  return nullptr;
}

// Asks the loop to take over the lease; answers null.
Answer team_takeover(const Call& call) {
  auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  auto activity_id = TRY(call.text("activityId"));
  auto force = TRY(call.optional_bool("force"));
  return answer_null(team::team_takeover(*team_registry, activity_id, force));
}

// Posts an order; answers the new Order.
Answer team_order(const Call& call) {
  auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  auto project_id = TRY(call.text("projectId"));
  auto activity_id = TRY(call.text("activityId"));
  auto text = TRY(call.text("text"));
  auto mode = TRY(call.optional_text("mode"));
  return team::team_order(call.app(), team_registry.get(), project_id, activity_id, text, mode);
}

// Posts an order that reverts `orderId`; answers the new Order.
Answer team_revert(const Call& call) {
  auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  auto project_id = TRY(call.text("projectId"));
  auto activity_id = TRY(call.text("activityId"));
  auto order_id = TRY(call.text("orderId"));
  return team::team_revert(call.app(), team_registry.get(), project_id, activity_id, order_id);
}

// Cancels an order; answers whether it was deleted.
Answer team_cancel(const Call& call) {
  auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  auto project_id = TRY(call.text("projectId"));
  auto activity_id = TRY(call.text("activityId"));
  auto order_id = TRY(call.text("orderId"));
  return team::team_cancel(call.app(), team_registry.get(), project_id, activity_id, order_id);
}

// Answers the recorded steps of an order.
Answer team_order_steps(const Call& call) {
  auto project_id = TRY(call.text("projectId"));
  auto activity_id = TRY(call.text("activityId"));
  auto order_id = TRY(call.text("orderId"));
  return team::team_order_steps(call.app(), project_id, activity_id, order_id);
}

// Withdraws the caller's own queued order; answers null.
Answer team_withdraw(const Call& call) {
  auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  auto project_id = TRY(call.text("projectId"));
  auto activity_id = TRY(call.text("activityId"));
  auto order_id = TRY(call.text("orderId"));
  return team::team_withdraw(call.app(), team_registry.get(), project_id, activity_id, order_id);
}

}  // namespace orvane::lib::commands
