#include "agent/chat_store.h"

#include <functional>
#include <string>
#include <string_view>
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

// Each message's stored text.
std::vector<std::string> texts_of(const std::vector<json>& messages) {
  std::vector<std::string> texts;
  texts.reserve(messages.size());
  for (const auto& message : messages) texts.push_back(dump_json(message));
  return texts;
}

// The stored form joined from the messages' texts, in one allocation.
std::string joined_text(const std::vector<std::string>& texts) {
  constexpr std::string_view kOpen = "{\"messages\":[";
  constexpr std::string_view kClose = "],\"version\":1}";
  std::size_t total = kOpen.size() + kClose.size() + texts.size();
  for (const auto& text : texts) total += text.size();
  std::string joined;
  joined.reserve(total);
  joined += kOpen;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    if (index > 0) joined += ',';
    joined += texts[index];
  }
  joined += kClose;
  return joined;
}

void save_texts(const std::filesystem::path& folder, const std::vector<std::string>& texts) {
  auto directory = runtime::own_folder(folder);
  if (!directory) return;
  (void)runtime::replace_own_file(*directory, "chat.json", kTemporaryName, joined_text(texts), 0666);
}

// What a change did to the list, so that the stored texts follow it.
enum class Changed { nothing, appended, replaced };

// Runs `change` on the cached conversation of `key` (loaded first when it is
// not cached) under the histories lock, so changes are applied one after the
// other and the file follows the cache. `change` edits the list in place and
// says what it did; the list is then trimmed and, when either changed it,
// written once. Each message is serialized once, when it joins the list; an
// append neither copies nor compares the list.
void change_conversation(AgentState& state, const std::string& key,
                         const std::function<Changed(std::vector<json>&)>& change) {
  const std::optional<std::string> folder = state.folder_of(key);
  state.with_history(
      key, [&] { return folder ? load_chat(*folder) : std::vector<json>{}; },
      [&](std::vector<json>& messages, std::vector<std::string>& texts) {
        const Changed changed = change(messages);
        if (changed == Changed::replaced ||
            texts.size() + (changed == Changed::appended ? 1 : 0) != messages.size()) {
          texts = texts_of(messages);
        } else if (changed == Changed::appended) {
          texts.push_back(dump_json(messages.back()));
        }
        const std::size_t untrimmed = messages.size();
        trim(messages);
        const std::size_t dropped = untrimmed - messages.size();
        texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(dropped));
        if (folder && (changed != Changed::nothing || dropped > 0)) save_texts(*folder, texts);
      });
}

}  // namespace

std::filesystem::path chat_path(const std::filesystem::path& folder) {
  return folder / ".orvane" / "chat.json";
}

std::vector<json> load_chat(const std::filesystem::path& folder) {
  // Only a regular file is the stored conversation: a link for `.orvane` or
  // for chat.json points elsewhere, and a FIFO there would hold the read.
  auto text = runtime::read_own_file(folder, "chat.json");
  if (!text || !*text) return {};
  auto value = parse_json(**text);
  if (!value || !value->is_object()) return {};
  auto messages = value->find("messages");
  if (messages == value->end() || !messages->is_array()) return {};
  return messages->get<std::vector<json>>();
}

std::string chat_text(const std::vector<json>& messages) {
  // `json` objects keep their keys in ascending order, which gives the
  // stored form: "messages" first, "version" last, sorted inside messages.
  // Written message by message, so the list is not copied into one value.
  return joined_text(texts_of(messages));
}

void save_chat(const std::filesystem::path& folder, const std::vector<json>& messages) {
  save_texts(folder, texts_of(messages));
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
    return Changed::nothing;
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
    return Changed::appended;
  });
}

void replace_messages(AgentState& state, const std::string& key, std::vector<json> replacement) {
  change_conversation(state, key, [&](std::vector<json>& messages) {
    if (messages == replacement) return Changed::nothing;
    messages = std::move(replacement);
    return Changed::replaced;
  });
}

}  // namespace orvane::agent
