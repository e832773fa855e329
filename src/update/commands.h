// The bodies of the two update commands.
#pragma once

#include "shell/app.h"
#include "update/updater.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::update {

// update_check: with no manifest URL (update::endpoint), the error "개발
// 빌드는 업데이트를 확인하지 않아요" and no event; otherwise "checking"
// (manual), one manual check, and on its failure "failed" (no version, the
// error text, manual) with the error text as the answer. Answers null.
Result<ordered_json> check_command(const shell::App& app, const Config& config);

// update_install: takes the held update ("준비된 업데이트가 없어요" when
// none), installs it on the blocking pool, logs "update installed {version},
// restarting" and asks the platform to restart. An install error is sent as
// "failed" with the version (manual) and answered; the update is not put
// back. Answers null once the restart was asked for (the window is going
// away by then).
Result<ordered_json> install_command(const shell::App& app);

}  // namespace orvane::update
