/*
 * Finds the TypeScript files that an editing tool call names, by reading its arguments alone and
 * never the disk. typescript_paths picks the candidates according to the tool, and
 * is_typescript_path filters them by ending.
 */
#include "agent/typescript_paths.h"

#include <array>

#include "util/json.h"
#include "util/text.h"

namespace orvane::agent {

// Only ASCII letters are lowered, which is enough for the endings: "App.TSX " passes, and so does
// "types.d.ts".
bool is_typescript_path(std::string_view path) {
  std::string lowered(text::trim_end(path));
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view ending : {".ts", ".tsx", ".mts", ".cts"}) {
    if (lowered.ends_with(ending)) return true;
  }
  return false;
}

std::vector<std::string> typescript_paths(const ToolCall& call) {
  std::vector<std::string> paths;
  // Arguments that do not parse become null, which has no fields, so the path ends up empty and
  // fails the ending test.
  const json arguments = parse_json(call.arguments).value_or(json(nullptr));
  if (call.name == "write_file" || call.name == "edit_file") {
    const std::string path = string_field(arguments, "path").value_or("");
    if (is_typescript_path(path)) paths.push_back(path);
  } else if (call.name == "apply_patch") {
    const std::string patch = string_field(arguments, "patch").value_or("");
    constexpr std::array kHeaders = {std::string_view("*** Update File:"), std::string_view("*** Add File:"),
                                     std::string_view("*** Move to:")};
    std::string_view rest = patch;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      // The last line may lack a line feed; rest then becomes empty and ends the loop.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      for (std::string_view header : kHeaders) {
        // A header counts only at the very start of a line, so added or context lines, which carry
        // a prefix, do not match. A renamed file yields both its old and new path, and repeats are
        // kept.
        if (!line.starts_with(header)) continue;
        const std::string path(text::trim(line.substr(header.size())));
        if (is_typescript_path(path)) paths.push_back(path);
      }
    }
  }
  return paths;
}

}  // namespace orvane::agent
