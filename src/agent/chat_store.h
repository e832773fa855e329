// The conversation of an activity: cached in AgentState and stored in the
// activity folder's `.orvane/chat.json`, so that it survives a restart.
//
// chat.json is one compact JSON object, {"messages":[...],"version":1}, keys
// in ascending order at every level, no line break at the end. A new text is
// written to "chat.json.tmp" beside it and renamed over it, so the file is
// always either the old or the new complete text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/state.h"
#include "util/json.h"

namespace orvane::shell {
class App;
}

namespace orvane::agent {

// A stored conversation is held to this many messages.
inline constexpr std::size_t kStoredMessages = 400;

// The chat.json of an activity folder.
std::filesystem::path chat_path(const std::filesystem::path& folder);

// The messages stored in the folder; an empty list when the file is missing,
// unreadable, not one JSON value or has no "messages" array.
std::vector<json> load_chat(const std::filesystem::path& folder);

// The compact text of the stored form of `messages`.
std::string chat_text(const std::vector<json>& messages);

// Writes the messages to the folder's chat.json through chat.json.tmp. A
// failure is ignored: the old file stays as it was.
void save_chat(const std::filesystem::path& folder, const std::vector<json>& messages);

// Cuts the list to at most kStoredMessages by dropping the oldest messages
// up to a user message (never looking at the first message); a list without
// such a cut point stays longer.
void trim(std::vector<json>& messages);

// The conversation of `key`: the cached list, else the one stored in the
// key's recorded folder (empty without a folder), cached from now on. The
// cached list is then trimmed and written back when trimming changed it; the
// answer is the list as it stood before that trim.
std::vector<json> history_of(AgentState& state, const std::string& key);
std::vector<json> history_of(const shell::App& app, const std::string& key);

// Changes the conversation of `key` (loading it first when it is not cached),
// trims it and writes it to the recorded folder when it changed. What the
// run's host uses to append and replace messages.
void append_message(AgentState& state, const std::string& key, json message);
void replace_messages(AgentState& state, const std::string& key, std::vector<json> messages);

}  // namespace orvane::agent
