/*
 * Folds the fragments of a streamed reply into whole texts, calls and reasoning items. The state
 * or list passed in carries what earlier deltas left, so deltas must be fed in arrival order with
 * the same object for the whole reply. finish_calls belongs after the last delta: it drops
 * entries, which shifts the positions that later pieces would refer to.
 */
#include "agent/model/stream_pieces.h"

#include <optional>
#include <string_view>

#include "agent/model/sse.h"
#include "util/text.h"

namespace orvane::agent {
namespace {

const json* nonempty_array(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value != nullptr && value->is_array() && !value->empty() ? value : nullptr;
}

// The piece of one reasoning item that is thinking text, or null.
const std::string* thinking_piece(const json& item) {
  const std::string* type = string_member(item, "type");
  if (type == nullptr) return nullptr;
  const std::string* piece = nullptr;
  if (*type == "reasoning.text") piece = string_member(item, "text");
  else if (*type == "reasoning.summary") piece = string_member(item, "summary");
  return piece != nullptr && !piece->empty() ? piece : nullptr;
}

}  // namespace

std::string thinking_text(const json& delta, ThinkingState& state) {
  using Last = ThinkingState::Last;
  std::string out;
  if (const json* items = nonempty_array(delta, "reasoning_details")) {
    for (const json& item : *items) {
      const std::string* piece = thinking_piece(item);
      if (piece == nullptr) continue;
      const std::optional<std::uint64_t> index = uint_field(item, "index");
      // Blocks with index 0, 0, 1 get a break only before the third. Going from indexed to
      // unindexed or back also breaks, while the very first block never does, because the state is
      // still none.
      const bool parted = (state.last == Last::indexed && (!index || *index != state.index)) ||
                          (state.last == Last::unindexed && index);
      if (parted) out += "\n\n";
      if (index) {
        state.last = Last::indexed;
        state.index = *index;
      } else {
        state.last = Last::unindexed;
      }
      out += *piece;
    }
    // Returns even when no item held thinking text, so "reasoning" is not read beside a non-empty
    // array.
    return out;
  }
  const std::string* reasoning = string_member(delta, "reasoning");
  if (reasoning != nullptr && !reasoning->empty()) {
    if (state.last == Last::indexed) out += "\n\n";
    state.last = Last::unindexed;
    out += *reasoning;
  }
  return out;
}

void merge_tool_deltas(std::vector<ToolCall>& calls, const json& delta) {
  const json* items = member(delta, "tool_calls");
  if (items == nullptr || !items->is_array()) return;
  for (std::size_t position = 0; position < items->size(); ++position) {
    const json& item = (*items)[position];
    const std::uint64_t index = uint_field(item, "index").value_or(position);
    // Must come before the list grows: index 3 on an empty list creates four entries, and the gaps
    // stay nameless until pieces for them arrive.
    if (index > kMaxToolCallIndex) continue;
    while (calls.size() <= index) calls.emplace_back();
    ToolCall& call = calls[index];
    // An empty id in a later piece does not wipe the one already received.
    if (const std::string* id = string_member(item, "id"); id != nullptr && !id->empty()) call.id = *id;
    if (const json* function = member(item, "function")) {
      if (const std::string* name = string_member(*function, "name")) call.name += *name;
      if (const std::string* arguments = string_member(*function, "arguments")) call.arguments += *arguments;
    }
  }
}

void merge_reasoning_details(std::vector<json>& details, const json& delta) {
  const json* items = member(delta, "reasoning_details");
  if (items == nullptr || !items->is_array()) return;
  for (const json& item : *items) {
    json* entry = nullptr;
    // An item without an index matches no entry and is therefore appended as a new one.
    if (const std::optional<std::uint64_t> index = uint_field(item, "index")) {
      for (json& candidate : details) {
        if (uint_field(candidate, "index") == index) {
          entry = &candidate;
          break;
        }
      }
    }
    if (entry == nullptr) {
      // The copy already holds the item's text, so the merge below is skipped; otherwise that text
      // would appear twice.
      details.push_back(item);
      continue;
    }
    for (const char* key : {"text", "summary", "data"}) {
      const std::string* piece = string_member(item, key);
      if (piece == nullptr) continue;
      // Appended in place: a long thinking text must not be copied per piece.
      json& value = (*entry)[key];
      // The lookup above creates a null for a missing key, and get_ref would throw on anything but
      // a string.
      if (!value.is_string()) value = std::string();
      value.get_ref<std::string&>() += *piece;
    }
    for (const char* key : {"id", "format", "signature", "type"}) {
      const json* value = member(item, key);
      if (value == nullptr || value->is_null()) continue;
      const json* present = member(*entry, key);
      // The first non-null value stays. A "signature" that comes only with the last piece still
      // fills its gap.
      if (present == nullptr || present->is_null()) (*entry)[key] = *value;
    }
  }
}

std::vector<ToolCall> finish_calls(std::vector<ToolCall> calls) {
  std::vector<ToolCall> finished;
  finished.reserve(calls.size());
  for (std::size_t position = 0; position < calls.size(); ++position) {
    ToolCall& call = calls[position];
    if (call.name.empty()) continue;
    // Uses the position before dropping: with a nameless call at 0, a call at 1 without an id
    // becomes "call_1" although it ends up first.
    if (call.id.empty()) call.id = "call_" + std::to_string(position);
    if (text::trim_ascii(call.arguments).empty()) call.arguments = "{}";
    finished.push_back(std::move(call));
  }
  return finished;
}

}  // namespace orvane::agent
