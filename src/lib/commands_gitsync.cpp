// Local repository and backups: the commands whose bodies live in gitsync/,
// each run in the repository helper (gitsync/confined.h) from the blocking
// pool. Each handler takes the command's state objects, then its arguments,
// and calls its body; the comment above it names the body's file.
#include "gitsync/confined.h"
#include "lib/commands.h"
#include "util/run_blocking.h"

namespace orvane::lib::commands {

// gitsync/confined.h: answers the folder's backups, newest first.
Answer team_backups(const Call& call) {
  auto dir = TRY(call.text("dir"));
  auto backups = TRY(rt::run_blocking("team_backups", [dir] { return gitsync::confined::list_backups(dir); }));
  return gitsync::to_json(backups);
}

// gitsync/confined.h: writes one backup's files to a folder and opens it;
// answers the folder.
Answer team_backup_export(const Call& call) {
  auto dir = TRY(call.text("dir"));
  auto activity_id = TRY(call.text("activityId"));
  auto name = TRY(call.text("name"));
  return rt::run_blocking("team_backup_export", [app = call.app(), dir, activity_id, name] {
    return gitsync::confined::team_backup_export(app, dir, activity_id, name);
  });
}

}  // namespace orvane::lib::commands
