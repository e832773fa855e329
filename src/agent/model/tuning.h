// How requests to the served model are shaped for one run: the per-run
// record `Tuning` built from the model's facts, the message list of one
// request made from the stored conversation (tool results paired with their
// calls, reasoning details only from the student's last message on, pictures
// for models without images, cache marks), and the tool list per mode.
// Nothing here writes the stored conversation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/model/model_info.h"
#include "util/json.h"

namespace orvane::agent {

// The result a tool call gets when it never got one of its own.
inline constexpr std::string_view kInterruptedToolResult =
    "No result: the run was interrupted before this call finished (Orvane was closed or restarted).";
inline constexpr std::string_view kPictureOmitted = "[picture omitted]";

struct Tuning {
  std::string effort;              // the model's reasoning effort, else "medium"
  std::string model_id;
  std::uint64_t max_tokens = 24000;
  std::uint64_t context_length = 128000;
  bool reasoning = true;           // requests carry {"reasoning":{"effort":…}}
  bool reasoning_details = true;   // the current turn's reasoning details go back
  bool images = true;              // the model takes pictures

  // The initial values for a model: maximum output capped at 24000 when it
  // is at least 2000 (else 24000), context length as given (else 128000),
  // images unless the facts say the model takes none.
  static Tuning from(const ModelInfo& info);

  // The message list of one request: the system message, then the
  // conversation with tool results paired to their calls, reasoning details
  // and pictures handled per these fields, and cache marks per model id.
  json request_messages(std::string system, std::vector<json> conversation) const;

  // The request's tool array: `tools_for(plan)` without "preview_screenshot"
  // when the model takes no images.
  json tools(bool plan) const;
};

// The tool table, without the changing tools in Plan mode.
json tools_for(bool plan);

namespace paired {
// Appends the substitute result for each pending call id, in order, and
// empties the pending list.
void close(std::vector<json>& list, std::vector<std::string>& pending);
}  // namespace paired

// The message with picture parts of its content turned into one text
// ("[picture omitted]" for each picture); other messages unchanged.
json without_images(json message);

// Puts {"type":"ephemeral"} under "cache_control" on the message's text: a
// non-empty text content becomes one text part carrying it; in a parts array
// the last text part gets it. Other contents are left alone.
void mark_for_cache(json& message);

}  // namespace orvane::agent
