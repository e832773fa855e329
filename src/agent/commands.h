// The page's commands on the agent's state that answer at once: restoring and
// forgetting a conversation, and cancelling a run. Their neighbour agent_undo
// lives in agent/tools/undo.h, beside the undo snapshots it restores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/state.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::agent {

// Records `dir` as the conversation's folder and answers its messages as a
// JSON array. A folder outside the workspace is refused with
// "작업 폴더가 아니에요" and nothing is recorded. A stored copy that cannot
// be read, or can never be the conversation, answers history_of's error
// (agent/chat_store.h), the folder recorded. Resolves the folder and reads
// the stored copy: never on the main thread (the page's command runs it in
// the conversation's lane).
Result<json> agent_history(AgentState& state, const std::string& conversation, const std::string& dir);

// Forgets the cached conversation and deletes the recorded folder's
// chat.json (a missing file is fine). The folder stays recorded. Never
// fails. Waits for the conversation's file work: never on the main thread.
void agent_reset(AgentState& state, const std::string& conversation);

// The lane (util/in_order.h) of a conversation's file work started by the
// page's commands: its history's read, its reset and its undo keep their
// call order.
std::string conversation_lane(const std::string& conversation);

// Cancels the run with that number, whether or not one is live.
void agent_cancel(AgentState& state, std::uint32_t id);

}  // namespace orvane::agent
