// The four team commands that answer at once (start, stop, state,
// takeover), the order runner the program's loops are built with, and the
// publish callback that emits "team-state".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.h"
#include "team/records.h"
#include "team/registry.h"
#include "team/runner.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::team {

// The order runner over the application handle: the program's agent.
class AgentRunner final : public OrderRunner {
 public:
  explicit AgentRunner(shell::App app) : app_(std::move(app)) {}
  // Runs the order as an agent request "[{authorName}] {text}" (plan mode
  // exactly for mode "plan") whose events feed the job's recorder; blocks.
  agent::OrderEnd run(const OrderJob& job) override;
  // The agent's new team board after an order, or none.
  std::optional<json> board(const std::optional<json>& board, const Order& order, const std::string& result) override;
  bool is_busy(const std::string& activity_id) const override;
  // Cancels the agent run; nothing when the agent state is not registered.
  void cancel(std::uint32_t run_id) override;
  const shell::App& app() const { return app_; }

 private:
  shell::App app_;
};

// Emits "team-state" to `main` with the state as JSON; failures ignored.
void emit_state(const shell::App& app, const TeamState& state);

// Starts the activity's loop, or updates the running one's texts and
// revives it. Errors: "invalid id", "작업 폴더가 아니에요", the server
// address's parse error.
Status team_start(const shell::App& app, const std::shared_ptr<TeamRegistry>& registry, const std::string& project_id,
                  const std::string& activity_id, const std::string& dir, const std::string& system,
                  const std::optional<std::string>& title);
// Asks the activity's loop to stop (it releases a held lease and ends).
void team_stop(TeamRegistry& registry, const std::string& activity_id);
// The activity's TeamState as JSON, or null when no loop runs.
ordered_json team_state(TeamRegistry& registry, const std::string& activity_id);
// Asks the loop to take over the lease. Error: "팀 연결이 아직 준비되지 않았어요".
Status team_takeover(TeamRegistry& registry, const std::string& activity_id, std::optional<bool> force);

// Asks every running loop to stop (the end of a run).
void stop_all(TeamRegistry& registry);

}  // namespace orvane::team
