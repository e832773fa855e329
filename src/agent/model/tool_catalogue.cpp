#include "agent/model/tool_catalogue.h"

#include <array>
#include <string_view>

namespace orvane::agent {

json tool_catalogue() {
  static constexpr std::array<std::string_view, 14> kNames = {
      "run_command",  "read_file",          "write_file",      "edit_file",    "list_files",
      "search_files", "apply_patch",        "fetch_url",       "preview_page", "preview_screenshot",
      "project_outputs", "linked_files",    "copy_linked_file", "ask_student"};
  json table = json::array();
  for (std::string_view name : kNames) {
    table.push_back({{"type", "function"},
                     {"function",
                      {{"name", name},
                       {"description", ""},
                       {"parameters", {{"type", "object"}, {"properties", json::object()}}}}}});
  }
  return table;
}

}  // namespace orvane::agent
