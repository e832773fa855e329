// Long tool results: the model reads at most a head and tail of one, the page
// a shorter version, and the whole text is kept in a file of the activity
// folder that the model can read in parts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::agent {

struct Bounded {
  std::string model;    // the text for the model (tool message)
  std::string display;  // the text for the page ("output" of "tool-result")
};

// Holds `text`, the result of tool `tool_name`, to the model's and the page's
// sizes, spilling a long one into the folder's tool-output store. Never fails:
// trouble with the spill file only changes the notice.
Bounded bounded(const std::filesystem::path& activity_folder, std::string_view tool_name, const std::string& text);

}  // namespace orvane::agent
