// The program's hooks, each from its own module: the generated context, the
// set-up hook, the command dispatcher, the exit hook and the self-test.
#include "lib/context.h"
#include "lib/dispatch.h"
#include "lib/exit_hook.h"
#include "lib/run.h"
#include "lib/setup_hook.h"
#include "selftest/selftest.h"

namespace orvane::lib {

StartHooks program_hooks() {
  StartHooks hooks;
  hooks.inner = run::inner;
  hooks.setup = run::setup;
  hooks.invoke_handler = run::invoke_handler;
  hooks.on_run_event = run::on_run_event;
  hooks.self_test = selftest::run_cli;
  return hooks;
}

}  // namespace orvane::lib
