#include "agent/tools/spill.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "activity/paths.h"
#include "agent/clip.h"
#include "agent/tools/undo.h"
#include "runtime/own_folder.h"
#include "util/utf8.h"
#include "util/walltime.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

// The tool's name as it may stand in a file name: the model chooses it, so
// anything but letters, digits, '_' and '-' becomes '_' (no separators, no
// "..", no control characters), and it is cut to a length any file system
// takes.
std::string file_name_part(std::string_view tool_name) {
  std::string part;
  for (char c : tool_name.substr(0, kSpillNameChars)) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    part += kept ? c : '_';
  }
  return part;
}

// Writes the whole text into a new spill file of the held folder, by name in
// it; answers the file's path (to show), or nothing when it could not be made.
std::optional<fs::path> spill(const inside::Folder& folder, std::string_view tool_name, const std::string& text) {
  const std::int64_t millis = std::max<std::int64_t>(walltime::unix_millis(), 0);
  const std::string name = fmt::format("{}-{}.txt", millis, file_name_part(tool_name));
  if (!inside::replace(folder, name, text, {.mode = 0666})) return std::nullopt;
  return folder.path / name;
}

}  // namespace

std::filesystem::path spill_folder(const std::filesystem::path& activity_folder) {
  return activity_folder / ".orvane" / "tool-output";
}

Bounded bounded(const std::filesystem::path& activity_folder, std::string_view tool_name, const std::string& text) {
  const std::size_t count = utf8::count_chars(text);
  if (count <= kModelChars) return {text, clip(text, kDisplayChars)};

  // The notice names the file relative to the folder, also when the folder
  // was given through a link.
  std::error_code error;
  fs::path base = fs::canonical(activity_folder, error);
  if (error) base = activity_folder;
  // Made one real folder at a time and then used by its descriptor alone; a
  // link standing in the activity's own folder leaves the output unkept
  // rather than written where it points.
  const auto folder = runtime::own_folder_at(base, spill_folder(base), true);
  std::optional<fs::path> file;
  if (folder) {
    file = spill(*folder, tool_name, text);
    prune_entries(*folder, kKeptSpills);
  }
  const std::string notice =
      file ? fmt::format("\n[{} characters in all; this is the beginning and the end. The whole output is in {} — "
                         "read_file it (offset/limit) for the rest]",
                         count, activity::shown(activity_folder, *file))
           : fmt::format("\n[{} characters in all; this is the beginning and the end]", count);
  return {clip(text, kModelChars) + notice, clip(text, kDisplayChars) + notice};
}

}  // namespace orvane::agent
