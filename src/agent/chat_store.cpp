#include "agent/chat_store.h"

#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/app.h"
#include "runtime/own_folder.h"
#include "util/files.h"
#include "util/json_budget.h"
#include "util/text.h"

namespace orvane::agent {
namespace {

constexpr const char* kTemporaryName = "chat.json.tmp";

// Far beyond a trimmed conversation (its messages are bounded in count and
// the tool results in them in size); a longer file is not one of ours and is
// refused unread, never filling the memory.
constexpr std::uint64_t kChatBytes = 256u << 20;
// What the read conversation may hold in memory. A trimmed conversation
// holds far less (its tool results are bounded and it keeps one picture);
// a file of tiny values would build many times its length, and one that
// would pass this is refused, as a longer file is.
constexpr std::size_t kChatBuilt = 128u << 20;

bool is_user_message(const json& message) {
  if (!message.is_object()) return false;
  auto role = message.find("role");
  return role != message.end() && role->is_string() && role->get_ref<const std::string&>() == "user";
}

constexpr std::string_view kOpen = "{\"messages\":[";
constexpr std::string_view kClose = "],\"version\":1}";

// Adds one message's text to a stored form whose closing is cut off.
void add_text(StoredChat& stored, const json& message) {
  if (!stored.ends.empty()) stored.text += ',';
  stored.text += dump_json(message);
  stored.ends.push_back(stored.text.size());
}

// The stored form of `messages`, each serialized once.
StoredChat stored_of(const std::vector<json>& messages) {
  StoredChat stored{std::string(kOpen), {}};
  stored.ends.reserve(messages.size());
  for (const auto& message : messages) add_text(stored, message);
  stored.text += kClose;
  return stored;
}

// Adds a message's text to the stored form in place: the file's text grows
// at its end like any string, so an append copies only the new message.
void append_stored(StoredChat& stored, const json& message) {
  stored.text.resize(stored.text.size() - kClose.size());
  add_text(stored, message);
  stored.text += kClose;
}

// Drops the first `count` messages' texts from the stored form.
void drop_stored_front(StoredChat& stored, std::size_t count) {
  if (count == 0) return;
  if (count >= stored.ends.size()) {
    stored = stored_of({});
    return;
  }
  const std::size_t cut = stored.ends[count - 1] + 1;  // past the comma
  std::string text;
  text.reserve(kOpen.size() + stored.text.size() - cut);
  text += kOpen;
  text.append(stored.text, cut);
  std::vector<std::size_t> ends;
  ends.reserve(stored.ends.size() - count);
  for (std::size_t index = count; index < stored.ends.size(); ++index) {
    ends.push_back(stored.ends[index] - cut + kOpen.size());
  }
  stored = {std::move(text), std::move(ends)};
}

Status save_text(const std::filesystem::path& folder, const std::string& text) {
  const inside::Folder own = TRY(runtime::own_folder(folder));
  return runtime::replace_own_file(own, "chat.json", kTemporaryName, text, 0666);
}

// What a change did to the list, so that the stored texts follow it.
enum class Changed { nothing, appended, replaced };

// The stored list as a change starts from it: a file that can never be the
// conversation is kept aside first, so the change's write never loses it.
Result<std::vector<json>> load_to_change(const std::filesystem::path& folder) {
  auto messages = load_chat(folder);
  if (messages) return std::move(*messages);
  if (messages.error().kind != runtime::StoreFault::unusable) return fail(std::move(messages.error().text));
  const inside::Folder own = TRY(runtime::own_folder(folder));
  TRY_STATUS(runtime::keep_aside(own, "chat.json"));
  return std::vector<json>{};
}

// Runs `change` on the cached conversation of `key` (loaded first when it is
// not cached) under the histories lock, so changes are applied one after the
// other and the file follows the cache. `change` edits the list in place and
// says what it did; the list is then trimmed and, when either changed it,
// written once. Each message is serialized once, when it joins the list; an
// append neither copies nor compares the list, nor rebuilds the file's text.
// A change that only reads (`to_change` unset) answers a stored file that
// can never be the conversation as an error, as it does one it cannot read.
// A write that fails leaves the change in the cache and marks the text
// unsaved, so the next change writes the whole conversation even when it
// changes nothing; only the first failure after a write that held is
// answered, so a run that keeps appending tells it once.
Result<Applied> change_conversation(AgentState& state, const std::string& key, bool to_change,
                                    const std::function<Changed(std::vector<json>&)>& change) {
  const std::optional<std::string> folder = state.folder_of(key);
  const auto load = [&]() -> Result<std::vector<json>> {
    if (!folder) return std::vector<json>{};
    if (to_change) return load_to_change(*folder);
    return plain(load_chat(*folder));
  };
  Applied applied;
  TRY_STATUS(state.with_history(
      key, load,
      [&](std::vector<json>& messages, StoredChat& stored) {
        const Changed changed = change(messages);
        const bool in_step = !stored.text.empty() &&
                             stored.ends.size() + (changed == Changed::appended ? 1 : 0) == messages.size();
        if (changed == Changed::replaced || !in_step) {
          // A write that failed before is still owed, whatever the list is now.
          const bool unsaved = stored.unsaved;
          stored = stored_of(messages);
          stored.unsaved = unsaved;
        } else if (changed == Changed::appended) {
          append_stored(stored, messages.back());
        }
        // The list was trimmed when this visit's stored text was made, so a
        // list still over the limit then had no user message to cut at after
        // its first; an appended message that is not the user's adds none.
        const bool still_trimmed = changed == Changed::appended && in_step &&
                                   messages.size() > kStoredMessages + 1 && !is_user_message(messages.back());
        const std::size_t untrimmed = messages.size();
        if (!still_trimmed) trim(messages);
        const std::size_t dropped = untrimmed - messages.size();
        drop_stored_front(stored, dropped);
        // A read writes only what it trimmed: the write a failed one still
        // owes is the next change's, which tells the page when it holds.
        const bool owed = stored.unsaved && to_change;
        if (!folder || (changed == Changed::nothing && dropped == 0 && !owed)) return;
        auto saved = save_text(*folder, stored.text);
        if (!saved && !stored.unsaved) applied.unsaved = std::move(saved.error());
        applied.saved = saved && stored.unsaved;
        stored.unsaved = !saved;
      }));
  return applied;
}

}  // namespace

std::filesystem::path chat_path(const std::filesystem::path& folder) {
  return folder / ".orvane" / "chat.json";
}

KindedResult<std::vector<json>, runtime::StoreFault> load_chat(const std::filesystem::path& folder) {
  // Only a regular file is the stored conversation: a link for `.orvane` or
  // for chat.json points elsewhere, and a FIFO there would hold the read.
  auto store = runtime::read_own_store(folder, "chat.json", kChatBytes);
  if (!store) return std::unexpected(std::move(store.error()));  // with its kind
  if (!*store || text::is_blank((*store)->bytes)) return std::vector<json>{};
  const auto not_stored = [&] {
    return fail(runtime::StoreFault::unusable, (*store)->path.string() + ": not a stored conversation");
  };
  auto value = parse_json_within((*store)->bytes, kChatBuilt);
  if (!value || !value->is_object()) return not_stored();
  auto messages = value->find("messages");
  if (messages == value->end() || !messages->is_array()) return not_stored();
  // Taken out of the parsed value, not copied: the list is the file's bulk.
  return std::move(messages->get_ref<json::array_t&>());
}

std::string chat_text(const std::vector<json>& messages) {
  // `json` objects keep their keys in ascending order, which gives the
  // stored form: "messages" first, "version" last, sorted inside messages.
  // Written message by message, so the list is not copied into one value.
  return stored_of(messages).text;
}

Status save_chat(const std::filesystem::path& folder, const std::vector<json>& messages) {
  return save_text(folder, stored_of(messages).text);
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

Result<std::vector<json>> history_of(AgentState& state, const std::string& key) {
  std::vector<json> answer;
  TRY(change_conversation(state, key, false, [&](std::vector<json>& messages) {
    answer = messages;
    return Changed::nothing;
  }));
  return answer;
}

Result<std::vector<json>> history_of(const shell::App& app, const std::string& key) {
  auto state = app.state<AgentState>();
  if (!state) return std::vector<json>{};
  return history_of(*state, key);
}

Result<Applied> append_message(AgentState& state, const std::string& key, json message) {
  return change_conversation(state, key, true, [&](std::vector<json>& messages) {
    messages.push_back(std::move(message));
    return Changed::appended;
  });
}

Result<Applied> replace_messages(AgentState& state, const std::string& key, std::vector<json> replacement) {
  return change_conversation(state, key, true, [&](std::vector<json>& messages) {
    if (messages == replacement) return Changed::nothing;
    messages = std::move(replacement);
    return Changed::replaced;
  });
}

}  // namespace orvane::agent
