// Where a deployment meets the activity's team loop: the loop answers deploy
// waiters and shares its state. An activity without a running loop is solo:
// no "sync" step, no commit, and no adoption refused for a member's role.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"
#include "util/result.h"

namespace orvane::deploy {

// How long a deployment waits for the team loop's answer (monotonic clock).
inline constexpr std::chrono::seconds kTeamWaitLimit{60};

inline constexpr std::string_view kTeamSyncFailed = "팀 저장소와 맞추지 못했어요. 잠시 후 다시 배포해 주세요.";

// nullopt when the activity has no team loop. Otherwise: calls `before_wait`
// (the "sync" step), adds a deploy waiter, wakes the loop and waits at most
// kTeamWaitLimit for its answer: the commit the folder now holds, none, or
// the loop's error text; no answer in time (or a waiter dropped unanswered)
// is kTeamSyncFailed. Holds no lock while waiting.
std::optional<Result<std::optional<std::string>>> wait_for_team(const shell::App& app,
                                                                const std::string& activity_id,
                                                                const std::function<void()>& before_wait);

// True when the activity's team loop runs in "team" mode and this device is
// not its leader: only the leader's folder may change its whole layout.
bool is_team_member_not_leader(const shell::App& app, const std::string& activity_id);

}  // namespace orvane::deploy
