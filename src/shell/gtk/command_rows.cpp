/*
 * Builds the map in three passes: the shell table seeds one entry per key, the platform groups
 * fill entries still empty, and a last pass rejects keys left unanswered.
 */
#include "shell/gtk/command_rows.h"

#include <fmt/format.h>

#include <array>

namespace orvane::shell::gtk {

Result<Answers> gather_answers() {
  Answers answers;
  // emplace keeps the first entry when two rows share a key, and reports nothing.
  for (const ShellCommandRow& row : shell_command_table())
    answers.emplace(shell_command_key(row), Answering{.shell = row.answer});
  const std::array groups = {page_command_rows(), window_command_rows(), image_command_rows(),
                             menu_command_rows(), tray_command_rows()};
  for (const auto& group : groups) {
    for (const PlatformRow& row : group) {
      // Must match shell_command_key's spelling, or the look-up misses: "window" and "title" give
      // "plugin:window|title".
      const std::string key = fmt::format("plugin:{}|{}", row.plugin, row.command);
      const auto found = answers.find(key);
      if (found == answers.end()) return fail(fmt::format("shell command {} has an answer but no row", key));
      if (found->second.shell || found->second.platform)
        return fail(fmt::format("shell command {} is answered twice", key));
      found->second.platform = row.answer;
    }
  }
  for (const auto& [key, answering] : answers)
    if (!answering.shell && !answering.platform) return fail(fmt::format("shell command {} has no answer", key));
  return answers;
}

}  // namespace orvane::shell::gtk
