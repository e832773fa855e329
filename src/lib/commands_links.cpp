// Linked files: the commands whose bodies live in links/.
// Each handler takes the command's state objects, then its arguments; a
// handler whose body is not in this build answers `not_available(call)`.
#include "lib/commands.h"

namespace orvane::lib::commands {

// Answers the activity's linked-file listing.
Answer links_list(const Call& call) {
  [[maybe_unused]] auto dir = TRY(call.text("dir"));
  return not_available(call);
}

// Links the given files; answers the listing with `added` and `skipped`.
Answer links_add(const Call& call) {
  [[maybe_unused]] auto dir = TRY(call.text("dir"));
  [[maybe_unused]] auto paths = TRY(call.texts("paths"));
  return not_available(call);
}

// Unlinks a file by name; answers the listing.
Answer links_remove(const Call& call) {
  [[maybe_unused]] auto dir = TRY(call.text("dir"));
  [[maybe_unused]] auto name = TRY(call.text("name"));
  return not_available(call);
}

// File dialog over the window `main`, then as links_add.
Answer links_pick(const Call& call) {
  [[maybe_unused]] auto dir = TRY(call.text("dir"));
  return not_available(call);
}

}  // namespace orvane::lib::commands
