// Local repository and backups: the commands whose bodies live in gitsync/.
// Each handler takes the command's state objects, then its arguments; a
// handler whose body is not in this build answers `not_available(call)`.
#include "lib/commands.h"

namespace orvane::lib::commands {

// Answers the folder's backups, newest first.
Answer team_backups(const Call& call) {
  [[maybe_unused]] auto dir = TRY(call.text("dir"));
  return not_available(call);
}

// Writes one backup's files to a folder and opens it; answers the folder.
Answer team_backup_export(const Call& call) {
  [[maybe_unused]] auto dir = TRY(call.text("dir"));
  [[maybe_unused]] auto activity_id = TRY(call.text("activityId"));
  [[maybe_unused]] auto name = TRY(call.text("name"));
  return not_available(call);
}

}  // namespace orvane::lib::commands
