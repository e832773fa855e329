// What the self-updater takes from the application's context: the public
// key, the running version and the user agent. Read here, at the start-up
// layer, and handed down, so the update module never reads the context.
#pragma once

#include "shell/app.h"
#include "update/updater.h"

namespace orvane::lib {

// The updater's configuration from the context of `app`'s platform: the
// decoded key file of `update_pubkey` (empty when it is not base64, so every
// signature check fails), the context's version, "{product}/{version}" as
// user agent and this machine's platform key.
update::Config update_config(const shell::App& app);

}  // namespace orvane::lib
