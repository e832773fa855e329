// The order runner: the agent as the team loop uses it. One virtual
// interface for the one part tests replace; the program's implementation is
// AgentRunner (team/start.h), over the application handle. The loop task
// and the order jobs call it, possibly at the same time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/order.h"
#include "team/recorder.h"
#include "team/records.h"
#include "util/json.h"

namespace orvane::team {

// What a started order's job is given.
struct OrderJob {
  std::string conversation{};  // the activity id
  std::filesystem::path folder{};
  std::string system{};
  Order order{};
  std::shared_ptr<StepRecorder> recorder{};
  std::uint32_t request = 0;
};

class OrderRunner {
 public:
  virtual ~OrderRunner() = default;
  // Runs the order as an agent request whose events feed the job's
  // recorder; blocks until the run ends.
  virtual agent::OrderEnd run(const OrderJob& job) = 0;
  // The agent's new team board after an order, or none; blocks.
  virtual std::optional<json> board(const std::optional<json>& board, const Order& order,
                                    const std::string& result) = 0;
  // Whether the agent works in the activity's conversation now.
  virtual bool is_busy(const std::string& activity_id) const = 0;
  // Cancels the agent run `run_id`; nothing when it is not running.
  virtual void cancel(std::uint32_t run_id) = 0;
};

}  // namespace orvane::team
