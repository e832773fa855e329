// The conversation of an activity: cached in AgentState and stored in the
// activity folder's `.orvane/chat.json`, so that it survives a restart.
//
// chat.json is one compact JSON object, {"messages":[...],"version":1}, keys
// in ascending order at every level, no line break at the end. A new text is
// written to "chat.json.tmp" beside it and renamed over it, so the file is
// always either the old or the new complete text.
//
// Only a missing file is an empty conversation. One that can never be the
// conversation (a link, a folder, a pipe, past the bound, not the stored
// form) is an error when read, and is kept aside as "chat.json.bad" by the
// next change before that change replaces it; one that cannot be read now
// (no permission, an I/O error) is an error and is never replaced. A failed
// load caches nothing, so the next call reads the file again.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/state.h"
#include "runtime/own_folder.h"
#include "util/json.h"
#include "util/kinded.h"
#include "util/result.h"

namespace orvane::shell {
class App;
}

namespace orvane::agent {

// A stored conversation is held to this many messages.
inline constexpr std::size_t kStoredMessages = 400;

// The chat.json of an activity folder.
std::filesystem::path chat_path(const std::filesystem::path& folder);

// The messages stored in the folder; an empty list when the file, `.orvane`
// or the folder is missing, or the file is blank. Errors, with their kind:
// runtime::read_own_store's, and (unusable) "{path}: not a stored
// conversation" for a file that is not one JSON object with a "messages"
// array, or whose value would hold more than a conversation read here may
// ({path} the file as read_own_store names it: a link to the folder resolved).
KindedResult<std::vector<json>, runtime::StoreFault> load_chat(const std::filesystem::path& folder);

// The compact text of the stored form of `messages`.
std::string chat_text(const std::vector<json>& messages);

// Writes the messages to the folder's chat.json through chat.json.tmp. On a
// failure the old file stays as it was. Errors: runtime::own_folder's,
// runtime::replace_own_file's.
Status save_chat(const std::filesystem::path& folder, const std::vector<json>& messages);

// Cuts the list to at most kStoredMessages by dropping the oldest messages
// up to a user message (never looking at the first message); a list without
// such a cut point stays longer.
void trim(std::vector<json>& messages);

// The conversation of `key`: the cached list, else the one stored in the
// key's recorded folder (empty without a folder), cached from now on. The
// cached list is then trimmed and written back when trimming changed it; the
// answer is the list as it stood before that trim. Error: load_chat's text
// (nothing is cached, nothing written); an empty list without an AgentState.
Result<std::vector<json>> history_of(AgentState& state, const std::string& key);
Result<std::vector<json>> history_of(const shell::App& app, const std::string& key);

// A change made to the cached conversation. `unsaved`: why chat.json could
// not be written (save_chat's error), given by the first change whose write
// failed after one that held; the change stays cached, later changes (even
// one that changes nothing) write the whole conversation again, and their
// failures are not given again until a write holds. `saved`: this change's
// write held after one that failed.
struct Applied {
  std::optional<std::string> unsaved;
  bool saved = false;
};

// Changes the conversation of `key` (loading it first when it is not cached),
// trims it and writes it to the recorded folder when it changed or the last
// write failed. What the run's host uses to append and replace messages. A
// stored file that can never be the conversation is kept aside first
// (runtime::keep_aside) and the change starts from an empty list. Errors, with
// nothing changed or cached: load_chat's unreadable ones,
// runtime::own_folder's, runtime::keep_aside's.
Result<Applied> append_message(AgentState& state, const std::string& key, json message);
Result<Applied> replace_messages(AgentState& state, const std::string& key, std::vector<json> messages);

}  // namespace orvane::agent
