// Linked files: the commands whose bodies live in links/.
// Each handler takes the command's state objects, then its arguments, and
// calls its body; the comment above it names the body's file.
#include "lib/commands.h"

#include "activity/activity_dir.h"
#include "links/commands.h"

namespace orvane::lib::commands {

// links/commands.h: answers the activity's linked-file listing.
Answer links_list(const Call& call) {
  auto dir = TRY(call.text("dir"));
  return links::listing(TRY(activity::activity_dir(dir)));
}

// links/commands.h: links the given files; answers the listing with `added`
// and `skipped`.
Answer links_add(const Call& call) {
  auto dir = TRY(call.text("dir"));
  auto paths = TRY(call.texts("paths"));
  return links::added(TRY(activity::activity_dir(dir)), paths);
}

// links/commands.h: unlinks a file by name; answers the listing.
Answer links_remove(const Call& call) {
  auto dir = TRY(call.text("dir"));
  auto name = TRY(call.text("name"));
  return links::remove(TRY(activity::activity_dir(dir)), name);
}

// links/commands.h: file dialog over the window `main`, then as links_add.
Answer links_pick(const Call& call) {
  auto dir = TRY(call.text("dir"));
  return links::links_pick(call.app(), TRY(activity::activity_dir(dir)));
}

}  // namespace orvane::lib::commands
