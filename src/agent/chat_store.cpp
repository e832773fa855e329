#include "agent/chat_store.h"

#include <functional>
#include <system_error>

#include "shell/shell.h"
#include "runtime/own_folder.h"
#include "util/files.h"

namespace orvane::agent {
namespace {

constexpr const char* kTemporaryName = "chat.json.tmp";

bool is_user_message(const json& message) {
  if (!message.is_object()) return false;
  auto role = message.find("role");
  return role != message.end() && role->is_string() && role->get_ref<const std::string&>() == "user";
}

// Runs `change` on the cached conversation of `key` (loaded first when it is
// not cached) under the histories lock, so changes are applied one after the
// other and the file follows the cache. `change` edits the list in place and
// says whether it changed it; the list is then trimmed and, when either
// changed it, written once. An append neither copies nor compares the list.
void change_conversation(AgentState& state, const std::string& key,
                         const std::function<bool(std::vector<json>&)>& change) {
  const std::optional<std::string> folder = state.folder_of(key);
  std::lock_guard lock(state.histories_mutex);
  auto cached = state.histories.find(key);
  if (cached == state.histories.end()) {
    cached = state.histories.emplace(key, folder ? load_chat(*folder) : std::vector<json>{}).first;
  }
  std::vector<json>& messages = cached->second;
  bool changed = change(messages);
  const std::size_t untrimmed = messages.size();
  trim(messages);
  changed |= messages.size() != untrimmed;
  if (folder && changed) save_chat(*folder, messages);
}

}  // namespace

std::filesystem::path chat_path(const std::filesystem::path& folder) {
  return folder / ".orvane" / "chat.json";
}

std::vector<json> load_chat(const std::filesystem::path& folder) {
  // A link for `.orvane` or for chat.json makes the store unreadable: what it
  // points to is not this activity's conversation.
  auto own = runtime::existing_own_folder(folder, {});
  if (!own || !*own || !runtime::not_a_link(chat_path(folder))) return {};
  auto text = files::read_file(chat_path(folder));
  if (!text) return {};
  auto value = parse_json(*text);
  if (!value || !value->is_object()) return {};
  auto messages = value->find("messages");
  if (messages == value->end() || !messages->is_array()) return {};
  return messages->get<std::vector<json>>();
}

std::string chat_text(const std::vector<json>& messages) {
  // `json` objects keep their keys in ascending order, which gives the
  // stored form: "messages" first, "version" last, sorted inside messages.
  // Written message by message, so the list is not copied into one value.
  std::string text = "{\"messages\":[";
  for (std::size_t index = 0; index < messages.size(); ++index) {
    if (index > 0) text += ',';
    text += dump_json(messages[index]);
  }
  text += "],\"version\":1}";
  return text;
}

void save_chat(const std::filesystem::path& folder, const std::vector<json>& messages) {
  auto directory = runtime::own_folder(folder);
  if (!directory) return;
  (void)runtime::replace_own_file(*directory, "chat.json", kTemporaryName, chat_text(messages), 0666);
}

void trim(std::vector<json>& messages) {
  // The cut moves forward from user message to user message until the rest
  // fits; the front is erased once, so a long stored list costs one pass.
  std::size_t start = 0;
  while (messages.size() - start > kStoredMessages) {
    std::size_t cut = start + 1;
    while (cut < messages.size() && !is_user_message(messages[cut])) ++cut;
    if (cut == messages.size()) break;
    start = cut;
  }
  messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(start));
}

std::vector<json> history_of(AgentState& state, const std::string& key) {
  std::vector<json> answer;
  change_conversation(state, key, [&](std::vector<json>& messages) {
    answer = messages;
    return false;
  });
  return answer;
}

std::vector<json> history_of(const shell::App& app, const std::string& key) {
  auto state = app.state<AgentState>();
  if (!state) return {};
  return history_of(*state, key);
}

void append_message(AgentState& state, const std::string& key, json message) {
  change_conversation(state, key, [&](std::vector<json>& messages) {
    messages.push_back(std::move(message));
    return true;
  });
}

void replace_messages(AgentState& state, const std::string& key, std::vector<json> replacement) {
  change_conversation(state, key, [&](std::vector<json>& messages) {
    if (messages == replacement) return false;
    messages = std::move(replacement);
    return true;
  });
}

}  // namespace orvane::agent
