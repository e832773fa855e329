// Team mode: the commands whose bodies live in team/.
// Each handler takes the command's state objects, then its arguments; a
// handler whose body is not in this build answers `not_available(call)`.
#include "lib/commands.h"

#include "team/registry.h"

namespace orvane::lib::commands {

// Starts the activity's team loop, or updates the running loop's texts;
// answers null.
Answer team_start(const Call& call) {
  [[maybe_unused]] auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  [[maybe_unused]] auto project_id = TRY(call.text("projectId"));
  [[maybe_unused]] auto activity_id = TRY(call.text("activityId"));
  [[maybe_unused]] auto dir = TRY(call.text("dir"));
  [[maybe_unused]] auto system = TRY(call.text("system"));
  [[maybe_unused]] auto title = TRY(call.optional_text("title"));
  return not_available(call);
}

// Asks the activity's team loop to stop; answers null.
Answer team_stop(const Call& call) {
  [[maybe_unused]] auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  [[maybe_unused]] auto activity_id = TRY(call.text("activityId"));
  return not_available(call);
}

// Answers the activity's TeamState, or null when no loop runs.
Answer team_state(const Call& call) {
  [[maybe_unused]] auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  [[maybe_unused]] auto activity_id = TRY(call.text("activityId"));
  return not_available(call);
}

// Asks the loop to take over the lease; answers null.
Answer team_takeover(const Call& call) {
  [[maybe_unused]] auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  [[maybe_unused]] auto activity_id = TRY(call.text("activityId"));
  [[maybe_unused]] auto force = TRY(call.optional_bool("force"));
  return not_available(call);
}

// Posts an order; answers the new Order.
Answer team_order(const Call& call) {
  [[maybe_unused]] auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  [[maybe_unused]] auto project_id = TRY(call.text("projectId"));
  [[maybe_unused]] auto activity_id = TRY(call.text("activityId"));
  [[maybe_unused]] auto text = TRY(call.text("text"));
  [[maybe_unused]] auto mode = TRY(call.optional_text("mode"));
  return not_available(call);
}

// Posts an order that reverts `orderId`; answers the new Order.
Answer team_revert(const Call& call) {
  [[maybe_unused]] auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  [[maybe_unused]] auto project_id = TRY(call.text("projectId"));
  [[maybe_unused]] auto activity_id = TRY(call.text("activityId"));
  [[maybe_unused]] auto order_id = TRY(call.text("orderId"));
  return not_available(call);
}

// Cancels an order; answers whether it was deleted.
Answer team_cancel(const Call& call) {
  [[maybe_unused]] auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  [[maybe_unused]] auto project_id = TRY(call.text("projectId"));
  [[maybe_unused]] auto activity_id = TRY(call.text("activityId"));
  [[maybe_unused]] auto order_id = TRY(call.text("orderId"));
  return not_available(call);
}

// Answers the recorded steps of an order.
Answer team_order_steps(const Call& call) {
  [[maybe_unused]] auto project_id = TRY(call.text("projectId"));
  [[maybe_unused]] auto activity_id = TRY(call.text("activityId"));
  [[maybe_unused]] auto order_id = TRY(call.text("orderId"));
  return not_available(call);
}

// Withdraws the caller's own queued order; answers null.
Answer team_withdraw(const Call& call) {
  [[maybe_unused]] auto team_registry = TRY(call.state<team::TeamRegistry>("TeamRegistry"));
  [[maybe_unused]] auto project_id = TRY(call.text("projectId"));
  [[maybe_unused]] auto activity_id = TRY(call.text("activityId"));
  [[maybe_unused]] auto order_id = TRY(call.text("orderId"));
  return not_available(call);
}

}  // namespace orvane::lib::commands
