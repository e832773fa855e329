// Local repository and backups: the commands whose bodies live in gitsync/.
// Each handler takes the command's state objects, then its arguments, and
// calls its body; the comment above it names the body's file.
#include "gitsync/gitsync.h"
#include "lib/commands.h"

namespace orvane::lib::commands {

// gitsync/gitsync.h: answers the folder's backups, newest first.
Answer team_backups(const Call& call) {
  auto dir = TRY(call.text("dir"));
  return gitsync::to_json(TRY(gitsync::list_backups(dir)));
}

// gitsync/gitsync.h: writes one backup's files to a folder and opens it;
// answers the folder.
Answer team_backup_export(const Call& call) {
  auto dir = TRY(call.text("dir"));
  auto activity_id = TRY(call.text("activityId"));
  auto name = TRY(call.text("name"));
  return gitsync::team_backup_export(call.app(), dir, activity_id, name);
}

}  // namespace orvane::lib::commands
