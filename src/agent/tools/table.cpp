/*
 * Turns the loosely typed JSON of a tool call into plain arguments for the functions that do the
 * file work. A caller looks a body up with find_tool and runs it with a ToolInput; the adapter
 * picks out its arguments, fills in defaults and hands back the tool's text or failure unchanged.
 * The adapters keep no state, and ToolInput holds references, so what it refers to must outlive
 * the call. Only the three changing tools are given the snapshot folder, and only the search is
 * given the cancel poll.
 */
#include "agent/tools/table.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "agent/tools/edit.h"
#include "agent/tools/hooks.h"
#include "agent/tools/list.h"
#include "agent/tools/patch.h"
#include "agent/tools/read.h"
#include "agent/tools/search.h"
#include "agent/tools/write.h"

namespace orvane::agent {
namespace {

Result<std::string> read_file_tool(const ToolInput& input) {
  return read_file(input.activity, text_argument(input.arguments, "path"),
                   integer_argument(input.arguments, "offset").value_or(1),
                   integer_argument(input.arguments, "limit").value_or(kDefaultLines));
}

// The "." stands in only when the path is missing or not a string; an empty string given by the
// model is passed on as it is.
Result<std::string> list_files_tool(const ToolInput& input) {
  return list_files(input.activity, text_argument(input.arguments, "path", "."));
}

// Missing content and empty content look the same from here: both write zero bytes and are
// answered as 0 lines.
Result<std::string> write_file_tool(const ToolInput& input) {
  return write_file(input.activity, text_argument(input.arguments, "path"), text_argument(input.arguments, "content"),
                    input.snapshot);
}

Result<std::string> edit_file_tool(const ToolInput& input) {
  // Only a JSON true turns this on. The string "true" or the number 1 leaves it false, so a
  // mistyped flag cannot widen an edit.
  const auto replace_all = input.arguments.is_object() ? input.arguments.find("replace_all") : input.arguments.end();
  return edit_file(input.activity, text_argument(input.arguments, "path"), text_argument(input.arguments, "old_string"),
                   text_argument(input.arguments, "new_string"),
                   replace_all != input.arguments.end() && replace_all->is_boolean() && replace_all->get<bool>(),
                   input.snapshot);
}

Result<std::string> search_files_tool(const ToolInput& input) {
  // Kept optional rather than defaulted to "", so that search_files can tell a call without a glob
  // from one with an empty glob.
  std::optional<std::string> glob;
  if (input.arguments.is_object()) {
    if (auto member = input.arguments.find("glob"); member != input.arguments.end() && member->is_string()) {
      glob = member->get<std::string>();
    }
  }
  return search_files(input.activity, text_argument(input.arguments, "pattern"),
                      text_argument(input.arguments, "path", "."), glob, input.cancelled);
}

Result<std::string> apply_patch_tool(const ToolInput& input) {
  return apply_patch(input.activity, text_argument(input.arguments, "patch"), input.snapshot);
}

struct Row {
  std::string_view name;
  ToolBody body;
};

// One row per file tool of this build.
constexpr std::array kRows = {
    Row{"read_file", read_file_tool},
    Row{"list_files", list_files_tool},
    Row{"write_file", write_file_tool},
    Row{"edit_file", edit_file_tool},
    Row{"search_files", search_files_tool},
    Row{"apply_patch", apply_patch_tool},
};

}  // namespace

// Returns a copy, so the result does not depend on the arguments or the fallback staying alive.
std::string text_argument(const json& arguments, std::string_view key, std::string_view fallback) {
  if (const std::string* text = string_member(arguments, key)) return *text;
  return std::string(fallback);
}

// The match is exact, including case. An unknown name gives null, which the caller must check
// before calling.
ToolBody find_tool(std::string_view name) {
  for (const auto& row : kRows) {
    if (row.name == name) return row.body;
  }
  return nullptr;
}

}  // namespace orvane::agent
