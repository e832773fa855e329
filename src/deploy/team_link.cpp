#include "deploy/team_link.h"

namespace orvane::deploy {

// The team loop fills these in: TeamRegistry::get for the activity, then
// Shared::ready_for_deploy (with `before_wait` first) and Shared::snapshot's
// mode and role. Without it, every activity is solo.
std::optional<Result<std::optional<std::string>>> wait_for_team(const shell::App& /*app*/,
                                                                const std::string& /*activity_id*/,
                                                                const std::function<void()>& /*before_wait*/) {
  return std::nullopt;
}

bool is_team_member_not_leader(const shell::App& /*app*/, const std::string& /*activity_id*/) { return false; }

}  // namespace orvane::deploy
