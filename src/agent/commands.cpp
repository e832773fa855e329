#include "agent/commands.h"

#include <system_error>

#include "agent/chat_store.h"
#include "runtime/paths.h"

namespace orvane::agent {

Result<json> agent_history(AgentState& state, const std::string& conversation, const std::string& dir) {
  if (!runtime::is_inside_workspace(dir)) return fail("작업 폴더가 아니에요");
  state.set_folder(conversation, dir);
  return json(history_of(state, conversation));
}

void agent_reset(AgentState& state, const std::string& conversation) {
  {
    std::lock_guard lock(state.histories_mutex);
    state.histories.erase(conversation);
  }
  if (auto folder = state.folder_of(conversation)) {
    std::error_code ignored;
    std::filesystem::remove(chat_path(*folder), ignored);
  }
}

void agent_cancel(AgentState& state, std::uint32_t id) { cancel(state, id); }

}  // namespace orvane::agent
