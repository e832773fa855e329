#include "devserver/commands.h"

#include <exception>

#include "devserver/install.h"
#include "devserver/relay.h"
#include "links/activity_dir.h"
#include "runtime/paths.h"
#include "runtime/runtimes.h"
#include "util/files.h"
#include "util/rt.h"

namespace orvane::devserver {

namespace {

// Only a "dev" script counts: the supervised command is "npm run dev".
bool has_dev_script(const std::filesystem::path& folder) {
  auto text = files::read_file(folder / "package.json");
  if (!text) return false;
  auto manifest = parse_json(*text);
  if (!manifest || !manifest->is_object()) return false;
  auto scripts = manifest->find("scripts");
  if (scripts == manifest->end() || !scripts->is_object()) return false;
  auto dev = scripts->find("dev");
  return dev != scripts->end() && dev->is_string();
}

// The runtimes folder, prepared on the blocking pool (the first use unpacks
// them, which takes long). The shell has no resource-folder lookup: the
// archive is searched by the environment and beside the program.
Result<std::filesystem::path> prepared_runtimes() {
  auto task = rt::spawn_blocking([] { return runtime::ensure_runtimes(std::nullopt); });
  try {
    auto installed = TRY(task.get());
    return installed.root;
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}

}  // namespace

EnvPairs relay_variables(const shell::App& app, DevState& state) {
  std::lock_guard lock(state.relay_mutex);
  if (!state.relay) state.relay = start_relay(app);
  return state.relay.value_or(EnvPairs{});
}

std::function<void()> dev_state_notifier(const shell::App& app, std::string folder_text) {
  return [app, folder_text = std::move(folder_text)] { app.emit_all("dev-state", json(folder_text)); };
}

Result<ordered_json> dev_ensure(const shell::App& app, DevState& state, const std::string& dir) {
  const std::filesystem::path folder = TRY(links::activity_dir(dir));
  if (auto info = info_of(state, folder)) return to_json(*info);
  if (!has_dev_script(folder)) return ordered_json(nullptr);

  const std::filesystem::path root = TRY(prepared_runtimes());
  EnvPairs env = relay_variables(app, state);

  // Held across the look-up, the making, the restart and the insertion, so
  // that two calls for one folder make one DevApp and one run.
  std::lock_guard lock(state.mutex);
  auto found = state.apps.find(folder);
  if (found != state.apps.end()) return to_json(found->second->info());
  auto made = std::make_shared<DevApp>(folder, root, std::move(env),
                                       dev_state_notifier(app, runtime::display(folder)));
  DevApp::restart(made);
  state.apps.emplace(folder, made);
  return to_json(made->info());
}

Result<ordered_json> dev_restart(const shell::App& app, DevState& state, const std::string& dir) {
  const std::filesystem::path folder = TRY(links::activity_dir(dir));
  std::shared_ptr<DevApp> existing;
  {
    std::lock_guard lock(state.mutex);
    auto found = state.apps.find(folder);
    if (found != state.apps.end()) existing = found->second;
  }
  if (!existing) return dev_ensure(app, state, dir);
  DevApp::restart(existing);
  return to_json(existing->info());
}

Result<ordered_json> dev_deps(DevState& state, const std::string& dir) {
  const std::filesystem::path folder = TRY(links::activity_dir(dir));
  std::lock_guard lock(state.mutex);
  auto found = state.apps.find(folder);
  if (found == state.apps.end()) return ordered_json(nullptr);
  const DevStatus status = found->second->info().status;
  const bool settled = status == DevStatus::running || status == DevStatus::stopped || status == DevStatus::failed;
  if (settled && needs_install(folder)) DevApp::restart(found->second);
  return ordered_json(nullptr);
}

}  // namespace orvane::devserver
