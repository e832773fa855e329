// Building and running the application: the builder takes the add-ons, the
// state objects, the set-up hook and the command handler, and the built
// application runs the platform's event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/platform.h"
#include "shell/records.h"
#include "shell/state_registry.h"
#include "shell/view_records.h"
#include "util/result.h"

namespace orvane::shell {

using SetupHook = std::function<Status(App app)>;
using CommandHandler = std::function<bool(App app, Invocation& call)>;
using RunEventHook = std::function<void(App app, RunEvent event)>;

class Application {
 public:
  Application(App app, std::shared_ptr<Platform> platform, SetupHook setup,
              std::vector<WindowEntry> start_windows, Prepared prepared = Prepared::ready)
      : app_(std::move(app)),
        platform_(std::move(platform)),
        setup_(std::move(setup)),
        start_windows_(std::move(start_windows)),
        prepared_(prepared) {}

  const App& handle() const { return app_; }

  // Runs the event loop on the calling thread until the application exits
  // and answers the exit status. On `ready` the windows of the context that
  // are marked to be made at start are made, then the set-up hook runs; when
  // it fails, "Failed to setup app: " and its error go to standard error and
  // the program ends with status 101 (no further run event is reported).
  // A launch another instance took over runs nothing and answers 0.
  int run(RunEventHook on_event);

 private:
  App app_;
  std::shared_ptr<Platform> platform_;
  SetupHook setup_;
  std::vector<WindowEntry> start_windows_;
  Prepared prepared_;
};

class AppBuilder {
 public:
  AppBuilder(std::shared_ptr<Platform> platform, std::vector<std::string> arguments);

  AppBuilder& add_on(AddOn add_on);
  // Registers a state object under its type (see StateRegistry::manage).
  template <typename T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    states_->manage<T>(std::move(state));
    return *this;
  }
  AppBuilder& setup(SetupHook hook);
  AppBuilder& invoke_handler(CommandHandler handler);
  // The data folder handed to the platform at start (Launch::data_folder).
  AppBuilder& data_folder(std::filesystem::path folder);
  // The updater's install step handed to the platform (Launch::installer).
  AppBuilder& installer(Installer installer);

  // The error is the platform's own text.
  Result<Application> build(AppContext context);

  // For inspection by tests.
  const std::vector<AddOn>& add_ons() const { return add_ons_; }
  const StateRegistry& states() const { return *states_; }

 private:
  std::shared_ptr<Platform> platform_;
  std::vector<std::string> arguments_;
  std::shared_ptr<StateRegistry> states_;
  std::vector<AddOn> add_ons_;
  SetupHook setup_;
  CommandHandler handler_;
  std::filesystem::path data_folder_;
  Installer installer_;
};

}  // namespace orvane::shell
