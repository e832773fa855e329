// Self-update: the commands whose bodies live in update/.
// Each handler takes the command's state objects, then its arguments, and
// calls its body.
#include "lib/commands.h"

#include "lib/update_config.h"
#include "update/commands.h"
#include "update/state.h"

namespace orvane::lib::commands {

// One manual update check; answers null.
Answer update_check(const Call& call) {
  return update::check_command(call.app(), update_config(call.app()));
}

// Installs the downloaded update and restarts; answers null.
Answer update_install(const Call& call) {
  TRY_STATUS(call.state<update::UpdateState>("UpdateState"));
  return update::install_command(call.app());
}

}  // namespace orvane::lib::commands
