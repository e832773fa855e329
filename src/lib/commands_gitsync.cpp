// Local repository and backups: the commands whose bodies live in gitsync/.
// Each handler takes the command's state objects, then its arguments; a
// handler whose body is not in this build answers `not_available(call)`.
#include "gitsync/gitsync.h"
#include "lib/commands.h"
#include "runtime/paths.h"

namespace orvane::lib::commands {

// Answers the folder's backups, newest first.
Answer team_backups(const Call& call) {
  auto dir = TRY(call.text("dir"));
  auto backups = TRY(gitsync::list_backups(dir));
  ordered_json answer = ordered_json::array();
  for (const auto& backup : backups) answer.push_back(gitsync::to_json(backup));
  return answer;
}

// Writes one backup's files to a folder and opens it; answers the folder.
Answer team_backup_export(const Call& call) {
  auto dir = TRY(call.text("dir"));
  auto activity_id = TRY(call.text("activityId"));
  auto name = TRY(call.text("name"));
  auto folder = TRY(gitsync::export_backup(dir, activity_id, name));
  // The files are written; a file manager that does not open changes nothing.
  (void)call.app().open_with_system(folder.string());
  return ordered_json(runtime::display(folder));
}

}  // namespace orvane::lib::commands
