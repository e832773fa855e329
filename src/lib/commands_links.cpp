// Linked files: the commands whose bodies live in links/.
// Each handler takes the command's state objects, then its arguments, and
// calls its body; the comment above it names the body's file. The three
// sync ones read and write the folder's store and the linked files, so the
// delivering thread only checks their arguments: the body is their `then`
// part, in the folder's lane (links::lane), so a links_add and a
// links_remove of one folder still apply in call order.
#include "lib/commands.h"

#include "activity/activity_dir.h"
#include "links/commands.h"

namespace orvane::lib::commands {

std::optional<std::string> links_lane(const Call& call) {
  auto dir = call.text("dir");
  if (!dir) return std::nullopt;
  return links::lane(*dir);
}

Answer links_list_arguments(const Call& call) {
  (void)TRY(call.text("dir"));
  return nullptr;
}

// links/commands.h: answers the activity's linked-file listing.
Answer links_list(const Call& call) {
  auto dir = TRY(call.text("dir"));
  return links::listing(TRY(activity::activity_dir(dir)));
}

Answer links_add_arguments(const Call& call) {
  (void)TRY(call.text("dir"));
  (void)TRY(call.texts("paths"));
  return nullptr;
}

// links/commands.h: links the given files; answers the listing with `added`
// and `skipped`.
Answer links_add(const Call& call) {
  auto dir = TRY(call.text("dir"));
  auto paths = TRY(call.texts("paths"));
  return links::added(TRY(activity::activity_dir(dir)), paths);
}

Answer links_remove_arguments(const Call& call) {
  (void)TRY(call.text("dir"));
  (void)TRY(call.text("name"));
  return nullptr;
}

// links/commands.h: unlinks a file by name; answers the listing.
Answer links_remove(const Call& call) {
  auto dir = TRY(call.text("dir"));
  auto name = TRY(call.text("name"));
  return links::remove(TRY(activity::activity_dir(dir)), name);
}

// links/commands.h: file dialog over the window `main`, then as links_add
// (in the folder's lane).
Answer links_pick(const Call& call) {
  auto dir = TRY(call.text("dir"));
  return links::links_pick(call.app(), TRY(activity::activity_dir(dir)));
}

}  // namespace orvane::lib::commands
