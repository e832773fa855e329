// What one tool call answers: whether the tool did its work, the text for
// the model, and for the two picture tools a conversation message carrying
// the picture. A tool never fails the run: every failure is text with ok
// false.
#pragma once

#include <optional>
#include <string>

#include "util/json.h"

namespace orvane::agent {

struct ToolResult {
  bool ok = false;
  std::string text;
  // One whole "user" message: a short text part, then the picture as a data
  // URL. Only preview_screenshot and linked_files (for a picture) set it.
  std::optional<json> image{};

  static ToolResult success(std::string text) { return {true, std::move(text), std::nullopt}; }
  static ToolResult failure(std::string text) { return {false, std::move(text), std::nullopt}; }
};

// The message that hands a picture to the model: a "user" message of a text
// part and an image part holding the data URL.
inline json image_message(std::string text, std::string data_url) {
  return {{"role", "user"},
          {"content",
           json::array({json{{"type", "text"}, {"text", std::move(text)}},
                        json{{"type", "image_url"}, {"image_url", json{{"url", std::move(data_url)}}}}})}};
}

}  // namespace orvane::agent
