// The page's commands on the agent's state that answer at once: restoring and
// forgetting a conversation, and cancelling a run. Their neighbour agent_undo
// lives in agent/tools/undo.h, beside the undo snapshots it restores.
#pragma once

#include <cstdint>
#include <string>

#include "agent/state.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::agent {

// Records `dir` as the conversation's folder and answers its messages as a
// JSON array. A folder outside the workspace is refused with
// "작업 폴더가 아니에요" and nothing is recorded.
Result<json> agent_history(AgentState& state, const std::string& conversation, const std::string& dir);

// The two halves of agent_history: recording the folder (cheap, in call
// order) and reading the messages (disk work, fine on another thread).
Status record_history_folder(AgentState& state, const std::string& conversation, const std::string& dir);
json history_messages(AgentState& state, const std::string& conversation);

// Forgets the cached conversation and deletes the recorded folder's
// chat.json (a missing file is fine). The folder stays recorded. Never fails.
void agent_reset(AgentState& state, const std::string& conversation);

// Cancels the run with that number, whether or not one is live.
void agent_cancel(AgentState& state, std::uint32_t id);

}  // namespace orvane::agent
