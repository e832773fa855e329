// The order entry of team mode: a team order runs on the activity's
// conversation the way a student's request does, with an observer that sees
// every event of the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/host.h"
#include "shell/app.h"
#include "util/json.h"

namespace orvane::agent {

inline constexpr std::string_view kAgentUnavailable = "agent unavailable";
inline constexpr std::string_view kAgentBusyForOrder = "AI가 아직 다른 작업 중이에요";
inline constexpr std::string_view kOrderDoneDefault = "완료했어요.";

// How an order's run ended. `not_started`: the run was refused before it
// began (no agent state, or the conversation busy), so the folder holds no
// work of it and whatever a live run writes there must be left alone.
struct OrderEnd {
  enum class Kind { done, failed, stopped, not_started };
  Kind kind = Kind::failed;
  std::string text;  // the result (done) or the error text (failed, not_started)
};

// The result text of a finished run: the newest assistant message with a
// non-blank text after the last user message, trimmed; "완료했어요." when none.
std::string order_result(const std::vector<json>& conversation);

// Marks the conversation busy (not started with "AI가 아직 다른 작업 중이에요"
// when a run is live; "agent unavailable" without an agent state), records the folder, appends `message` as a user message and
// saves it (not started with append_message's error when that fails), then drives the run with `observer` to its end (blocking; call it
// from a task). Stopped when the run was cancelled, failed with the run's
// error text, else done with the result text.
OrderEnd run_order(const shell::App& app, const std::string& conversation, const std::filesystem::path& folder,
                   const std::string& system, const Observer& observer, std::uint32_t request, bool plan,
                   const std::string& message);

}  // namespace orvane::agent
