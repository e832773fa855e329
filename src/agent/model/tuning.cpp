/*
 * Turns the model's facts into a Tuning, and a conversation and the tool table into what that
 * model can be sent. request_messages works in a fixed order: calls and results are paired,
 * reasoning details and pictures are taken out, the system message goes in front, and cache marks
 * are set. The marks come last because they count from the end of the finished list and because
 * flattening a message with pictures would lose its mark.
 */
#include "agent/model/tuning.h"

#include <algorithm>
#include <optional>

#include "agent/tools/catalogue.h"
#include "util/text.h"

namespace orvane::agent {
namespace {

std::string member_text(const json& object, std::string_view key) {
  return string_field(object, key).value_or("");
}

// The student's own words: a user message with a text content that is not
// one of the system's own notes.
bool is_student_message(const json& message) {
  // Only plain text counts: a user message whose content is an array of parts is not taken for the
  // student's.
  if (member_text(message, "role") != "user") return false;
  const auto content = string_field(message, "content");
  return content && !content->starts_with("[Orvane]") && !content->starts_with("[Orvane type check]");
}

// Makes each call id of an assistant message get one result before the next message that is not a
// result. If the assistant calls a and b, only a is answered and a user message follows, an
// interrupted result for b is put in before that user message.
std::vector<json> paired_messages(std::vector<json> conversation) {
  std::vector<json> list;
  list.reserve(conversation.size());
  std::vector<std::string> pending;
  for (json& message : conversation) {
    if (member_text(message, "role") == "tool") {
      const std::string id = member_text(message, "tool_call_id");
      const auto found = std::find(pending.begin(), pending.end(), id);
      // A result whose id is not pending, such as a second one for the same call, is dropped.
      if (found != pending.end()) {
        pending.erase(found);
        list.push_back(std::move(message));
      }
      continue;
    }
    paired::close(list, pending);
    if (member_text(message, "role") == "assistant" && message.is_object()) {
      const auto calls = message.find("tool_calls");
      if (calls != message.end() && calls->is_array()) {
        for (const json& call : *calls)
          if (const auto id = string_field(call, "id")) pending.push_back(*id);
      }
    }
    list.push_back(std::move(message));
  }
  paired::close(list, pending);
  return list;
}

// How many messages at the end of the list get a cache mark besides the system message; 0 means no
// marks at all, not even there.
std::size_t cache_marks_for(std::string_view given_id) {
  const std::string model_id = text::ascii_lower(given_id);
  if (model_id.starts_with("anthropic/") || model_id.find("claude") != std::string::npos) return 2;
  if (model_id.starts_with("qwen/")) return 1;
  return 0;
}

}  // namespace

Tuning Tuning::from(const ModelInfo& info) {
  Tuning tuning;
  tuning.effort = info.reasoning_effort.value_or("medium");
  tuning.model_id = info.id;
  // A reported 64000 becomes 24000, while 1500 or no report leaves the default max_tokens in
  // place.
  if (info.max_output_tokens && *info.max_output_tokens >= 2000)
    tuning.max_tokens = std::min<std::uint64_t>(*info.max_output_tokens, 24000);
  if (info.context_length) tuning.context_length = *info.context_length;
  // A model that does not report on images is treated as taking them.
  tuning.images = info.images.value_or(true);
  return tuning;
}

json Tuning::request_messages(std::string system, std::vector<json> conversation) const {
  std::vector<json> list = paired_messages(std::move(conversation));

  std::size_t student_at = 0;
  // Searches from the end for the latest student message; the test before the decrement lets the
  // unsigned index reach 0 without wrapping. When none is found, student_at stays 0 and no message
  // counts as older.
  for (std::size_t k = list.size(); k-- > 0;) {
    if (is_student_message(list[k])) {
      student_at = k;
      break;
    }
  }
  for (std::size_t k = 0; k < list.size(); ++k) {
    json& message = list[k];
    // Details from before the latest student message are removed; those of the current exchange
    // stay as long as the switch is on.
    if (message.is_object() && (!reasoning_details || k < student_at)) message.erase("reasoning_details");
    if (!images) message = without_images(std::move(message));
  }

  json answer = json::array();
  answer.push_back({{"role", "system"}, {"content", std::move(system)}});
  for (json& message : list) answer.push_back(std::move(message));

  const std::size_t marks = cache_marks_for(model_id);
  if (marks == 0) return answer;
  mark_for_cache(answer.front());
  // With 2 marks and 5 messages, those at 3 and 4 are marked. In a list of 2 the start is 1, since
  // the system message at 0 has its mark already.
  const std::size_t first_marked = std::max<std::size_t>(1, answer.size() > marks ? answer.size() - marks : 1);
  for (std::size_t k = first_marked; k < answer.size(); ++k) mark_for_cache(answer[k]);
  return answer;
}

json Tuning::tools(bool plan) const {
  json table = tools_for(plan);
  if (images) return table;
  json kept = json::array();
  for (json& entry : table) {
    const json* function = entry.is_object() && entry.contains("function") ? &entry["function"] : nullptr;
    // A model that takes no images has no use for a screenshot, so this tool is left out in either
    // mode.
    if (function != nullptr && string_field(*function, "name") == "preview_screenshot") continue;
    kept.push_back(std::move(entry));
  }
  return kept;
}

json tools_for(bool plan) {
  json table = tools();
  if (!plan) return table;
  json kept = json::array();
  for (json& entry : table) {
    std::optional<std::string> name;
    if (entry.is_object() && entry.contains("function")) name = string_field(entry["function"], "name");
    // Plan mode removes tools by name, so an entry without a readable name is kept.
    if (name && std::find(kChangingTools.begin(), kChangingTools.end(), *name) != kChangingTools.end()) continue;
    kept.push_back(std::move(entry));
  }
  return kept;
}

namespace paired {

// Adds the missing results in the order of the calls. The ids are moved out, so pending must be
// cleared before its next use.
void close(std::vector<json>& list, std::vector<std::string>& pending) {
  for (std::string& id : pending)
    list.push_back({{"role", "tool"}, {"tool_call_id", std::move(id)}, {"content", kInterruptedToolResult}});
  pending.clear();
}

}  // namespace paired

json without_images(json message) {
  if (!message.is_object()) return message;
  const auto content = message.find("content");
  if (content == message.end() || !content->is_array()) return message;
  const auto is_picture = [](const json& part) { return string_field(part, "type") == "image_url"; };
  // Without a picture the parts stay as they are; only messages with one are flattened to a
  // string.
  if (std::none_of(content->begin(), content->end(), is_picture)) return message;
  std::string text;
  bool first = true;
  // One line per part: a text "Look" followed by a picture becomes "Look", a line feed and the
  // omission text. A part of another type without "text" leaves an empty line.
  for (const json& part : *content) {
    if (!first) text += '\n';
    first = false;
    if (is_picture(part)) text += kPictureOmitted;
    else text += string_field(part, "text").value_or("");
  }
  message["content"] = std::move(text);
  return message;
}

// The mark sits on a content part, not on the message, so a plain string is first wrapped into an
// array with one text part. In an array the last text part gets it; empty strings and arrays
// without text stay unmarked.
void mark_for_cache(json& message) {
  if (!message.is_object()) return;
  const auto content = message.find("content");
  if (content == message.end()) return;
  const json mark = {{"type", "ephemeral"}};
  if (content->is_string()) {
    if (content->get_ref<const std::string&>().empty()) return;
    json part = {{"type", "text"}, {"text", *content}, {"cache_control", mark}};
    *content = json::array({std::move(part)});
    return;
  }
  if (!content->is_array()) return;
  for (auto part = content->rbegin(); part != content->rend(); ++part) {
    if (string_field(*part, "type") == "text") {
      (*part)["cache_control"] = mark;
      return;
    }
  }
}

}  // namespace orvane::agent
