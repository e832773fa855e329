// The five order commands: place an order, ask for an order's changes to be
// undone, cancel, withdraw, and read an order's steps. Each call builds its
// own client with a fresh cookie, makes one request and answers the reply;
// after a success it applies the reply to the activity's shared state (when
// a loop runs) and wakes the loop (not for the steps).
#pragma once

#include <optional>
#include <string>

#include "shell/app.h"
#include "team/registry.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::team {

inline constexpr std::string_view kEmptyMessage = "빈 메시지예요";

// "plan" and "off" when exactly so; "build" for anything else.
std::string order_mode(const std::optional<std::string>& mode);

// The local change of a cancel: `deleted` removes every order with the id,
// otherwise the first one is marked cancelRequested.
void apply_cancel(TeamState& state, const std::string& order_id, bool deleted);
// The local change of a withdraw: every order with the id is removed.
void apply_withdraw(TeamState& state, const std::string& order_id);

// Answers the new Order. Errors: "빈 메시지예요", the client's texts.
Result<ordered_json> team_order(const shell::App& app, TeamRegistry* registry, const std::string& project_id,
                                const std::string& activity_id, const std::string& text,
                                const std::optional<std::string>& mode);
Result<ordered_json> team_revert(const shell::App& app, TeamRegistry* registry, const std::string& project_id,
                                 const std::string& activity_id, const std::string& order_id);
// Answers whether the class server deleted the order.
Result<ordered_json> team_cancel(const shell::App& app, TeamRegistry* registry, const std::string& project_id,
                                 const std::string& activity_id, const std::string& order_id);
Result<ordered_json> team_withdraw(const shell::App& app, TeamRegistry* registry, const std::string& project_id,
                                   const std::string& activity_id, const std::string& order_id);
// Answers the order's steps as a JSON array.
Result<ordered_json> team_order_steps(const shell::App& app, const std::string& project_id,
                                      const std::string& activity_id, const std::string& order_id);

}  // namespace orvane::team
