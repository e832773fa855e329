/*
 * Sends a member's order commands to the class server and mirrors the outcome in the state shared
 * with the team loop. Every command returns early when its request fails, so the shared state
 * changes only after the server has accepted. Cancel and withdraw edit the local orders at once
 * through the apply functions, which do no network work; placing and reverting leave the list
 * alone and just wake the loop.
 */
#include "team/orders.h"

#include <algorithm>

#include "team/api.h"
#include "util/text.h"

namespace orvane::team {
namespace {

// A client of the class server now in use with a fresh cookie.
Result<std::shared_ptr<HttpApi>> fresh_client(const shell::App& app) {
  auto api = TRY(HttpApi::for_app(app));
  api->refresh();
  return api;
}

// Flattens an API error to its text, so callers of the commands can show the failure but not tell
// its kind.
template <typename T>
Result<T> plain(ApiResult<T> result) {
  if (!result) return fail(result.error().text());
  return std::move(*result);
}

// Applies `change` to the loop's state (when a loop runs), then wakes it.
template <typename F>
void touch(TeamRegistry* registry, const std::string& activity_id, F&& change) {
  // With no registry or no loop for the activity, only the local change is skipped; the server's
  // change already stands.
  if (!registry) return;
  auto shared = registry->get(activity_id);
  if (!shared) return;
  // The update comes before the wake, so the pass it triggers finds the change in place.
  shared->update(change);
  shared->wake();
}

}  // namespace

std::string order_mode(const std::optional<std::string>& mode) {
  // An unset mode compares unequal to both strings, so the dereference is reached only when a
  // value exists.
  if (mode == "plan" || mode == "off") return *mode;
  return "build";
}

void apply_cancel(TeamState& state, const std::string& order_id, bool deleted) {
  // An order that was not deleted stays in the list with its flag set; an unknown id changes
  // nothing.
  if (deleted) return apply_withdraw(state, order_id);
  for (auto& order : state.orders) {
    if (order.id == order_id) {
      order.cancel_requested = true;
      return;
    }
  }
}

void apply_withdraw(TeamState& state, const std::string& order_id) {
  std::erase_if(state.orders, [&](const Order& order) { return order.id == order_id; });
}

Result<ordered_json> team_order(const shell::App& app, TeamRegistry* registry, const std::string& project_id,
                                const std::string& activity_id, const std::string& text,
                                const std::optional<std::string>& mode) {
  auto trimmed = text::trim(text);
  // Checked before the client is built, so a blank message costs no request.
  if (trimmed.empty()) return fail(std::string(kEmptyMessage));
  auto api = TRY(fresh_client(app));
  json body = {{"projectId", project_id},
               {"activityId", activity_id},
               {"text", std::string(trimmed)},
               {"mode", order_mode(mode)}};
  auto order = TRY(plain(api->send("/api/desktop/build/orders", {}, body, read_order)));
  // The empty change adds no order locally; the call is made for the wake.
  touch(registry, activity_id, [](TeamState&) {});
  return to_json(order);
}

Result<ordered_json> team_revert(const shell::App& app, TeamRegistry* registry, const std::string& project_id,
                                 const std::string& activity_id, const std::string& order_id) {
  auto api = TRY(fresh_client(app));
  // Goes to the same endpoint as a new order, but carries `revertOf` in place of text and mode.
  json body = {{"projectId", project_id}, {"activityId", activity_id}, {"revertOf", order_id}};
  auto order = TRY(plain(api->send("/api/desktop/build/orders", {}, body, read_order)));
  touch(registry, activity_id, [](TeamState&) {});
  return to_json(order);
}

Result<ordered_json> team_cancel(const shell::App& app, TeamRegistry* registry, const std::string& project_id,
                                 const std::string& activity_id, const std::string& order_id) {
  auto api = TRY(fresh_client(app));
  auto cancelled = TRY(plain(api->cancel_order(TeamIds{project_id, activity_id, device_id()}, order_id)));
  // The server's reply, not the local state, decides between removing the order and marking it.
  touch(registry, activity_id, [&](TeamState& state) { apply_cancel(state, order_id, cancelled.deleted); });
  return ordered_json(cancelled.deleted);
}

Result<ordered_json> team_withdraw(const shell::App& app, TeamRegistry* registry, const std::string& project_id,
                                   const std::string& activity_id, const std::string& order_id) {
  auto api = TRY(fresh_client(app));
  json body = {{"projectId", project_id}, {"activityId", activity_id}, {"orderId", order_id}};
  (void)TRY(plain(api->send("/api/desktop/build/orders/withdraw", {}, body, read_any)));
  touch(registry, activity_id, [&](TeamState& state) { apply_withdraw(state, order_id); });
  return ordered_json(nullptr);
}

Result<ordered_json> team_order_steps(const shell::App& app, const std::string& project_id,
                                      const std::string& activity_id, const std::string& order_id) {
  auto api = TRY(fresh_client(app));
  auto steps = TRY(plain(api->order_steps(TeamIds{project_id, activity_id, device_id()}, order_id)));
  // Created as an array so that an order with no steps answers `[]` rather than null.
  ordered_json out = ordered_json::array();
  for (const auto& step : steps.steps) out.push_back(ordered_json(step));
  return out;
}

}  // namespace orvane::team
