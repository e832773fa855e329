/*
 * Helpers for running a reply's tool calls: they decide which calls may share a batch, count
 * repeats and limit the pictures kept in the conversation.
 */
#include "agent/tool_batches.h"

#include <algorithm>

namespace orvane::agent {
namespace {

bool carries_image(const json& message) {
  const auto content = message.find("content");
  if (content == message.end() || !content->is_array()) return false;
  return std::any_of(content->begin(), content->end(), [](const json& part) {
    return part.is_object() && string_field(part, "type") == "image_url";
  });
}

}  // namespace

bool is_read_only_tool(std::string_view name) {
  return std::find(kReadOnlyTools.begin(), kReadOnlyTools.end(), name) != kReadOnlyTools.end();
}

std::uint64_t repeat_count(const std::vector<ToolCall>& record, const ToolCall& call) {
  std::uint64_t count = 1;
  for (auto earlier = record.rbegin(); earlier != record.rend(); ++earlier) {
    // Stops at the first different call, so only an unbroken run counts: after A, B, A, another A
    // gives 2.
    if (earlier->name != call.name || earlier->arguments != call.arguments) break;
    ++count;
  }
  return count;
}

std::vector<json> bound_images(std::vector<json> messages, std::size_t new_images) {
  std::size_t seen = 0;
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    if (!message->is_object() || !carries_image(*message)) continue;
    // With one new picture, the newest old one stays (0 + 1) and the next is cut (1 + 1); with two
    // new ones, all old ones are cut.
    if (seen + new_images > 1) *message = without_images(std::move(*message));
    ++seen;
  }
  return messages;
}

json tool_message(const std::string& call_id, std::string content) {
  return {{"role", "tool"}, {"tool_call_id", call_id}, {"content", std::move(content)}};
}

}  // namespace orvane::agent
