/*
 * Gathers the program's settings in a builder, prepares the platform with them and drives the
 * start from the platform's run events. AppBuilder's setters store values, and build hands them to
 * prepare as one launch record, keeping the windows marked for start for the Application.
 * Application::run opens those windows on the ready event, then calls the setup hook, then passes
 * the event to the caller's hook. The application handle and the command handler share one state
 * registry.
 */
#include "shell/shell.h"

#include <cstdio>

#include "util/text.h"
#include "util/utf8.h"

namespace orvane::shell {

std::string_view add_on_name(AddOn add_on) {
  switch (add_on) {
    case AddOn::deep_link: return "deep-link";
    case AddOn::opener: return "opener";
    case AddOn::dialog: return "dialog";
    case AddOn::updater: return "updater";
  }
  return "";
}

namespace {


}  // namespace

// Index 0 is skipped, the place of the program's name on a command line. With the scheme "demo",
// {"app", "DEMO:x", "notes.txt"} gives {"DEMO:x"}: the case is ignored and the text is kept as
// given.
std::vector<std::string> links_in_arguments(const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& schemes) {
  std::vector<std::string> links;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!utf8::is_valid(argument)) continue;
    std::size_t colon = argument.find(':');
    if (colon == std::string::npos) continue;
    for (const std::string& scheme : schemes) {
      if (text::ascii_iequals(std::string_view(argument).substr(0, colon), scheme)) {
        links.push_back(argument);
        // One match is enough; going on would add the link again for a repeated scheme.
        break;
      }
    }
  }
  return links;
}

int Application::run(RunEventHook on_event) {
  if (prepared_ == Prepared::handed_over) return 0;
  // Touched only on the main thread, inside the platform's run events.
  bool setup_failed = false;
  int status = platform_->run([&](RunEvent event) {
    // After a failed start later events are dropped, so the caller's hook never sees a
    // half-started application.
    if (setup_failed) return;
    if (event == RunEvent::ready) {
      for (const WindowEntry& entry : start_windows_) {
        if (auto made = app_.create_window(entry, {}); !made) {
          std::fprintf(stderr, "Failed to setup app: %s\n", made.error().c_str());
          // Set before the exit is asked for, so an event delivered from inside request_exit is
          // dropped too.
          setup_failed = true;
          platform_->request_exit(101);
          return;
        }
      }
      if (setup_) {
        if (auto done = setup_(app_); !done) {
          std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
          setup_failed = true;
          platform_->request_exit(101);
          return;
        }
      }
    }
    if (on_event) on_event(app_, event);
  });
  return setup_failed ? 101 : status;
}

AppBuilder::AppBuilder(std::shared_ptr<Platform> platform, std::vector<std::string> arguments)
    : platform_(std::move(platform)),
      arguments_(std::move(arguments)),
      states_(std::make_shared<StateRegistry>()) {}

// Each call appends, while the other setters replace the earlier value.
AppBuilder& AppBuilder::add_on(AddOn add_on) {
  add_ons_.push_back(add_on);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::installer(Installer installer) {
  installer_ = std::move(installer);
  return *this;
}

AppBuilder& AppBuilder::data_folder(std::filesystem::path folder) {
  data_folder_ = std::move(folder);
  return *this;
}

Result<Application> AppBuilder::build(AppContext context) {
  App app(platform_, states_);
  // Copied out first, because the context is moved into the launch record below.
  std::vector<WindowEntry> start_windows;
  for (const WindowEntry& entry : context.windows)
    if (entry.create_at_start) start_windows.push_back(entry);
  Platform::Launch launch{
      .context = std::move(context),
      .add_ons = add_ons_,
      .arguments = arguments_,
      // The platform keeps this handler, so it holds the platform weakly: a
      // strong hold would make a cycle that outlives every application.
      .command_handler = [handler = handler_, weak_platform = std::weak_ptr<Platform>(platform_),
                          states = states_](Invocation& call) {
        auto platform = weak_platform.lock();
        if (!handler || !platform) return false;
        return handler(App(std::move(platform), states), call);
      },
      .data_folder = data_folder_,
      .installer = installer_,
  };
  Prepared prepared = TRY(platform_->prepare(std::move(launch)));
  return Application(app, platform_, setup_, std::move(start_windows), prepared);
}

}  // namespace orvane::shell
