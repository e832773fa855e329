#include "devserver/commands.h"

#include <exception>

#include "activity/activity_dir.h"
#include "activity/package_json.h"
#include "devserver/install.h"
#include "devserver/relay.h"
#include "runtime/paths.h"
#include "runtime/runtimes.h"
#include "util/run_blocking.h"

namespace orvane::devserver {

namespace {

// Only a "dev" script counts: the supervised command is "npm run dev". A
// package.json that cannot be read (too long, a pipe) is the call's error.
Result<bool> has_dev_script(const std::filesystem::path& folder) {
  const auto manifest = TRY(activity::read_package_json(folder));
  return manifest && activity::has_script(*manifest, "dev");
}

// The runtimes folder, prepared on the blocking pool (the first use unpacks
// them, which takes long). The shell has no resource-folder lookup: the
// archive is searched by the environment and beside the program.
Result<std::filesystem::path> prepared_runtimes() {
  auto installed = TRY(rt::run_blocking([] { return runtime::ensure_runtimes(std::nullopt); }, rt::fail_with_what));
  return installed.root;
}

}  // namespace

EnvPairs relay_variables(const shell::App& app, DevState& state) {
  return state.relay_pairs([&app] { return start_relay(app); });
}

std::function<void()> dev_state_notifier(const shell::App& app, std::string folder_text) {
  return [app, folder_text = std::move(folder_text)] { app.emit_all("dev-state", json(folder_text)); };
}

Result<ordered_json> dev_ensure(const shell::App& app, DevState& state, const std::string& dir) {
  const std::filesystem::path folder = TRY(activity::activity_dir(dir));
  if (auto info = info_of(state, folder)) return to_json(*info);
  if (!TRY(has_dev_script(folder))) return ordered_json(nullptr);

  const std::filesystem::path root = TRY(prepared_runtimes());
  EnvPairs env = relay_variables(app, state);

  // Made and restarted under the map's lock, so that two calls for one
  // folder make one DevApp and one run.
  std::shared_ptr<DevApp> server = state.find_or_make(folder, [&] {
    auto made = std::make_shared<DevApp>(folder, root, std::move(env),
                                         dev_state_notifier(app, runtime::display(folder)));
    DevApp::restart(made);
    return made;
  });
  return to_json(server->info());
}

Result<ordered_json> dev_restart(const shell::App& app, DevState& state, const std::string& dir) {
  const std::filesystem::path folder = TRY(activity::activity_dir(dir));
  std::shared_ptr<DevApp> existing = state.find(folder);
  if (!existing) return dev_ensure(app, state, dir);
  DevApp::restart(existing);
  return to_json(existing->info());
}

Result<ordered_json> dev_deps(DevState& state, const std::string& dir) {
  const std::filesystem::path folder = TRY(activity::activity_dir(dir));
  // The server is looked up under the map's lock; its status and the disk
  // are read after it is released.
  const std::shared_ptr<DevApp> server = state.find(folder);
  if (!server) return ordered_json(nullptr);
  const DevStatus status = server->info().status;
  const bool settled = status == DevStatus::running || status == DevStatus::stopped || status == DevStatus::failed;
  if (settled && needs_install(folder)) DevApp::restart(server);
  return ordered_json(nullptr);
}

}  // namespace orvane::devserver
