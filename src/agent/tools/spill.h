// Long tool results: the model reads at most a head and tail of one, the page
// a shorter version, and the whole text is kept in a file of the activity
// folder that the model can read in parts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::agent {

// Limits in characters (Unicode scalar values), not bytes.
inline constexpr std::size_t kModelChars = 16000;
inline constexpr std::size_t kDisplayChars = 6000;
// The spill folder keeps the newest this many files.
inline constexpr std::size_t kKeptSpills = 40;
// The tool's name is cut to this many characters in a spill file's name.
inline constexpr std::size_t kSpillNameChars = 64;

struct Bounded {
  std::string model;    // the text for the model (tool message)
  std::string display;  // the text for the page ("output" of "tool-result")
};

// `.orvane/tool-output` of the activity folder.
std::filesystem::path spill_folder(const std::filesystem::path& activity_folder);

// Holds `text`, the result of tool `tool_name`, to the model's and the page's
// sizes. Up to 16,000 characters the model gets the text itself and the page
// its clip to 6,000. A longer text is written whole to
// "{milliseconds}-{tool name}.txt" in the spill folder (the name reduced to
// [A-Za-z0-9_-], others as '_', at most 64 characters), the folder is pruned to
// its newest 40 files, and both texts are clipped (16,000 and 6,000) and
// followed by a notice with the count and the file to read_file in parts.
// Never fails: trouble with the spill file only leaves the file out of the
// notice.
Bounded bounded(const std::filesystem::path& activity_folder, std::string_view tool_name, const std::string& text);

}  // namespace orvane::agent
