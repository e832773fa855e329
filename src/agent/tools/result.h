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

}  // namespace orvane::agent
