// Self-update: the commands whose bodies live in update/.
// Each handler takes the command's state objects, then its arguments; a
// handler whose body is not in this build answers `not_available(call)`.
#include "lib/commands.h"

#include "update/state.h"

namespace orvane::lib::commands {

// One manual update check; answers null.
Answer update_check(const Call& call) {
  return not_available(call);
}

// Installs the downloaded update and restarts; answers null.
Answer update_install(const Call& call) {
  [[maybe_unused]] auto update_state = TRY(call.state<update::UpdateState>("UpdateState"));
  return not_available(call);
}

}  // namespace orvane::lib::commands
