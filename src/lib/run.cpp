/*
 * Start-up runs in one straight line through run_with: the self-test switch, the platform, the
 * builder with its add-ons, state objects and hooks, then the context, the build and the event
 * loop. A step that fails prints its line and returns kStartFailure at once, so each later step
 * can rely on the ones before it. Only the context is made on another thread, and that thread is
 * joined before the build starts.
 */
#include "lib/run.h"


#include <cstdio>
#include <exception>
#include <optional>

#include "agent/state.h"
#include "deploy/state.h"
#include "devserver/state.h"
#include "home/state.h"
#include "preview/state.h"
#include "pty/state.h"
#include "lib/update_install.h"
#include "runtime/paths.h"
#include "team/registry.h"
#include "update/state.h"
#include "util/rt.h"

namespace orvane::lib {

namespace {

// The message in make_context spells this size out as "8MiB", so the two have to change together.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kStartFailure = 101;

// The generated context is a large value built by generated code; it gets a
// thread of its own with a stack big enough for it, and start-up waits.
std::optional<shell::AppContext> make_context(const std::function<shell::AppContext()>& inner) {
  std::optional<shell::AppContext> context;
  std::string failure;
  // The thread writes `context` and `failure` through references into this stack frame. The join
  // below therefore has to come before either is read and before the function returns.
  auto thread = rt::spawn_thread(
      "context",
      [&] {
        // Exceptions become text on the thread that throws them. `context` then stays empty, which
        // is how the code after the join recognises the failure.
        try {
          context = inner();
        } catch (const std::exception& error) {
          failure = error.what();
        } catch (...) {
          failure = "unknown error";
        }
      },
      kContextStackBytes);
  if (!thread) {
    // The runtime's text is "start thread {name}: {cause}"; keep the cause.
    std::string cause = thread.error();
    // Only the first ": " counts: "start thread context: no memory" becomes "no memory", and a
    // text without ": " is kept whole.
    if (auto colon = cause.find(": "); colon != std::string::npos) cause.erase(0, colon + 2);
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", cause.c_str());
    return std::nullopt;
  }
  thread->join();
  if (!context) {
    std::fprintf(stderr, "the generated context failed while it was being created: %s\n",
                 failure.c_str());
  }
  return context;
}

}  // namespace

bool wants_self_test(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (argument == "--self-test") return true;
  return false;
}

void register_add_ons(shell::AppBuilder& builder) {
  builder.add_on(shell::AddOn::deep_link)
      .add_on(shell::AddOn::opener)
      .add_on(shell::AddOn::dialog)
      .add_on(shell::AddOn::updater);
}

void register_states(shell::AppBuilder& builder) {
  builder.manage(std::make_shared<update::UpdateState>())
      .manage(std::make_shared<pty::PtyState>())
      .manage(std::make_shared<home::HomeState>())
      .manage(std::make_shared<agent::AgentState>())
      .manage(std::make_shared<team::TeamRegistry>())
      .manage(std::make_shared<preview::PreviewState>())
      .manage(std::make_shared<devserver::DevState>())
      .manage(std::make_shared<deploy::DeployState>());
}

int run_with(const std::function<std::shared_ptr<shell::Platform>()>& make_platform,
             const std::vector<std::string>& arguments, const StartHooks& hooks) {
  if (wants_self_test(arguments)) return hooks.self_test(arguments);

  std::shared_ptr<shell::Platform> platform = make_platform();
  if (!platform) {
    std::fputs("error while building Orvane: this build has no window system layer\n", stderr);
    return kStartFailure;
  }
  shell::AppBuilder builder(platform, arguments);
  register_add_ons(builder);
  register_states(builder);
  builder.setup(hooks.setup)
      .invoke_handler(hooks.invoke_handler)
      .data_folder(runtime::data_dir())
      .installer(program_installer());

  std::optional<shell::AppContext> context = make_context(hooks.inner);
  if (!context) return kStartFailure;

  // The context is moved into the build, so it must not be read after this line.
  auto application = builder.build(std::move(*context));
  if (!application) {
    std::fprintf(stderr, "error while building Orvane: %s\n", application.error().c_str());
    return kStartFailure;
  }
  return application->run(hooks.on_run_event);
}

}  // namespace orvane::lib
