// The program's hooks. Each comes from its own module; where a module has not
// landed yet, a small stand-in keeps the program whole: a context with the
// window `main` only, a set-up hook that opens that window, and a command
// handler that knows no command.
#include "lib/exit_hook.h"
#include "lib/run.h"
#include "selftest/selftest.h"

#if __has_include("lib/context.h")
#include "lib/context.h"  // orvane::run::inner
#define ORVANE_HAS_CONTEXT 1
#endif
#if __has_include("lib/setup_hook.h")
#include "lib/setup_hook.h"  // orvane::run::setup
#define ORVANE_HAS_SETUP_HOOK 1
#endif
#if __has_include("lib/dispatch.h")
#include "lib/dispatch.h"  // orvane::run::invoke_handler
#define ORVANE_HAS_DISPATCH 1
#endif

#include <fmt/format.h>

namespace orvane::lib {

namespace {

shell::WindowEntry standin_main_window() {
  return shell::WindowEntry{
      .label = "main",
      .url = "index.html",
      .title = "Orvane",
      .width = 1100,
      .height = 720,
      .min_width = 720,
      .min_height = 480,
      .create_at_start = false,
      .light_appearance = true,
  };
}

[[maybe_unused]] shell::AppContext standin_context() {
  shell::AppContext context;
  context.product_name = "Orvane";
  context.version = "0.2.15";
  context.identifier = "com.orvane.build";
  context.windows = {standin_main_window()};
  context.deep_link_schemes = {"orvane"};
  context.asset = [](std::string_view) { return std::optional<shell::Asset>(); };
  context.permit = [](const shell::CallSite& site, std::string_view command) -> Status {
    if (site.local && !command.starts_with("plugin:")) return {};
    return fail(fmt::format("Command {} not allowed by ACL", command));
  };
  return context;
}

}  // namespace

StartHooks program_hooks() {
  StartHooks hooks;
#ifdef ORVANE_HAS_CONTEXT
  hooks.inner = run::inner;
#else
  hooks.inner = standin_context;
#endif
#ifdef ORVANE_HAS_SETUP_HOOK
  hooks.setup = run::setup;
#else
  hooks.setup = [](shell::App app) { return app.create_window(standin_main_window(), {}); };
#endif
#ifdef ORVANE_HAS_DISPATCH
  hooks.invoke_handler = run::invoke_handler;
#else
  hooks.invoke_handler = [](shell::App, shell::Invocation&) { return false; };
#endif
  hooks.on_run_event = run::on_run_event;
  hooks.self_test = selftest::run_cli;
  return hooks;
}

}  // namespace orvane::lib
