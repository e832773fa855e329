/*
 * Connects the two user commands to the shared update state: one fills it through check(), the
 * other empties it and installs what it took. Both report a failed operation twice, as an event
 * and as the returned error.
 */
#include "update/commands.h"

#include <fmt/format.h>

#include "runtime/activity_log.h"
#include "update/check.h"
#include "update/endpoint.h"
#include "update/state.h"
#include "util/run_blocking.h"

namespace orvane::update {

Result<ordered_json> check_command(const shell::App& app, const Config& config) {
  std::optional<std::string> manifest_url = endpoint();
  if (!manifest_url) return fail("개발 빌드는 업데이트를 확인하지 않아요");
  emit(app, kChecking, std::nullopt, std::nullopt, true);
  if (Status checked = check(app, *manifest_url, true, config); !checked) {
    emit(app, kFailed, std::nullopt, checked.error(), true);
    return fail(checked.error());
  }
  return ordered_json(nullptr);
}

Result<ordered_json> install_command(const shell::App& app) {
  std::optional<ReadyUpdate> held = take_ready(app);
  if (!held) return fail("준비된 업데이트가 없어요");
  const std::string version = held->update.version;
  // The package moves into the task, which is why version was copied beforehand. Two results come
  // back: the outer one tells whether the task ran, the inner one whether the install worked, and
  // only an inner failure sends an event.
  Result<Status> installed = rt::run_blocking("update install", [app, held = std::move(*held)]() -> Result<Status> {
    return app.install_update(held.update, held.bytes);
  });
  if (!installed) return fail(installed.error());
  if (!*installed) {
    emit(app, kFailed, version, installed->error(), true);
    return fail(installed->error());
  }
  runtime::append_activity_log(fmt::format("update installed {}, restarting", version));
  app.platform().restart();
  return ordered_json(nullptr);
}

}  // namespace orvane::update
