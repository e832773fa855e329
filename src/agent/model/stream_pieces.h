// The pieces of a streamed reply merged into one: thinking text out of a
// chunk's delta, tool-call pieces into whole calls, reasoning-detail pieces
// into whole items, and the finished list of calls. Each usable alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/model/turn.h"
#include "util/json.h"

namespace orvane::agent {

// A tool-call "index" above this is ignored: a server could otherwise make
// the list of calls grow to any size.
inline constexpr std::uint64_t kMaxToolCallIndex = 255;

// Where the thinking text of one call stands: no block yet, the last block
// had no index, or the last block had index `index`.
struct ThinkingState {
  enum class Last { none, unindexed, indexed };
  Last last = Last::none;
  std::uint64_t index = 0;
};

// The thinking text of one chunk's delta: the text and summary items of
// "reasoning_details" (a non-empty array wins), else "reasoning"; blocks are
// parted by two line feeds where the index changes. Empty when none applies.
std::string thinking_text(const json& delta, ThinkingState& state);

// Merges the delta's "tool_calls" pieces into `calls`: each piece lands at its
// "index" (else its position in the array); an id replaces, name and argument
// pieces are appended. Pieces whose index is above kMaxToolCallIndex are
// ignored.
void merge_tool_deltas(std::vector<ToolCall>& calls, const json& delta);

// Merges the delta's "reasoning_details" items into `details`: an item with
// the index of an entry extends its "text", "summary" and "data" and fills
// its missing "id", "format", "signature" and "type"; any other is appended.
void merge_reasoning_details(std::vector<json>& details, const json& delta);

// Drops calls without a name, names an unnamed id "call_{position}" (counted
// over all entries) and gives blank arguments the text "{}". Order stays.
std::vector<ToolCall> finish_calls(std::vector<ToolCall> calls);

}  // namespace orvane::agent
