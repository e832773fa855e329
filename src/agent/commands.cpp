#include "agent/commands.h"

#include <system_error>

#include "activity/activity_dir.h"
#include "agent/chat_store.h"
#include "runtime/own_folder.h"

namespace orvane::agent {

Result<json> agent_history(AgentState& state, const std::string& conversation, const std::string& dir) {
  TRY_STATUS(activity::activity_dir(dir));
  state.set_folder(conversation, dir);
  return json(TRY(history_of(state, conversation)));
}

void agent_reset(AgentState& state, const std::string& conversation) {
  const std::optional<std::string> folder = state.folder_of(conversation);
  // The stored copy goes under the cache's lock: a history read still loading
  // on another thread then finds either both or neither, never a cache
  // refilled from a file about to be removed.
  state.forget_history(conversation, [&] {
    // Removed only from a real `.orvane`: through a link it would be another
    // folder's file.
    if (!folder) return;
    runtime::remove_own_file(*folder, "chat.json");
  });
}

std::string conversation_lane(const std::string& conversation) { return "conversation " + conversation; }

void agent_cancel(AgentState& state, std::uint32_t id) { cancel(state, id); }

}  // namespace orvane::agent
