/*
 * Lets a deployment ask the team loop of an activity for a commit or for its role; both calls
 * first look the loop up in the app's registry and stop early when there is none.
 */
#include "deploy/team_link.h"

#include "team/registry.h"

namespace orvane::deploy {

namespace {

std::shared_ptr<team::Shared> loop_of(const shell::App& app, const std::string& activity_id) {
  auto registry = app.state<team::TeamRegistry>();
  return registry ? registry->get(activity_id) : nullptr;
}

}  // namespace

std::optional<Result<std::optional<std::string>>> wait_for_team(const shell::App& app,
                                                                const std::string& activity_id,
                                                                const std::function<void()>& before_wait) {
  auto loop = loop_of(app, activity_id);
  if (!loop) return std::nullopt;
  before_wait();
  auto answer = loop->ready_for_deploy(std::chrono::duration_cast<std::chrono::milliseconds>(kTeamWaitLimit));
  // A missing answer becomes an error inside a filled optional, because a bare nullopt would tell
  // the caller that the activity has no team.
  if (!answer) return Result<std::optional<std::string>>(std::unexpected(std::string(kTeamSyncFailed)));
  return *answer;
}

bool is_team_member_not_leader(const shell::App& app, const std::string& activity_id) {
  auto loop = loop_of(app, activity_id);
  if (!loop) return false;
  auto state = loop->snapshot();
  return state.mode == "team" && state.role != "leader";
}

}  // namespace orvane::deploy
