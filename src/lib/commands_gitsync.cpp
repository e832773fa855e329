// Local repository and backups: the commands whose bodies live in gitsync/,
// each run in the repository helper (gitsync/confined.h) as the command's
// slow part, on the blocking pool; the delivering thread only checks the
// arguments. Each handler takes the command's state objects, then its
// arguments, and calls its body; the comment above it names the body's file.
#include "gitsync/confined.h"
#include "lib/commands.h"

namespace orvane::lib::commands {

Answer team_backups_arguments(const Call& call) {
  (void)TRY(call.text("dir"));
  return nullptr;
}

// gitsync/confined.h: answers the folder's backups, newest first.
Answer team_backups(const Call& call) {
  auto dir = TRY(call.text("dir"));
  return gitsync::to_json(TRY(gitsync::confined::list_backups(dir)));
}

Answer team_backup_export_arguments(const Call& call) {
  (void)TRY(call.text("dir"));
  (void)TRY(call.text("activityId"));
  (void)TRY(call.text("name"));
  return nullptr;
}

// gitsync/confined.h: writes one backup's files to a folder and opens it;
// answers the folder.
Answer team_backup_export(const Call& call) {
  auto dir = TRY(call.text("dir"));
  auto activity_id = TRY(call.text("activityId"));
  auto name = TRY(call.text("name"));
  return gitsync::confined::team_backup_export(call.app(), dir, activity_id, name);
}

}  // namespace orvane::lib::commands
