// Start-up of the program: the self-test switch, then the desktop application
// assembled on the platform layer (add-ons, state objects, hooks, context).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_builder.h"
#include "shell/platform.h"
#include "shell/records.h"

namespace orvane::lib {

// The hooks start-up hands to the platform. The program's own come from
// their modules (program_hooks); tests give their own.
struct StartHooks {
  // The generated application context; runs on a thread with an 8 MiB stack.
  std::function<shell::AppContext()> inner;
  shell::SetupHook setup;
  shell::CommandHandler invoke_handler;
  shell::RunEventHook on_run_event;
  // The command-line self-test, given the arguments unchanged.
  std::function<int(const std::vector<std::string>&)> self_test;
};

// True when one of the arguments is exactly "--self-test", byte for byte (the
// program's path counts as an argument too).
bool wants_self_test(const std::vector<std::string>& arguments);

// The four add-ons in their order: deep links, opener, dialogs, updater.
void register_add_ons(shell::AppBuilder& builder);

// The eight state objects, each created empty, in their order: UpdateState,
// PtyState, HomeState, AgentState, TeamRegistry, PreviewState, DevState,
// DeployState.
void register_states(shell::AppBuilder& builder);

// Start-up with a given platform: the self-test when asked for (the platform
// is then never made), else the desktop application until its event loop
// ends. Answers the process's exit status; failures of start-up print their
// line on standard error and answer 101.
int run_with(const std::function<std::shared_ptr<shell::Platform>()>& make_platform,
             const std::vector<std::string>& arguments, const StartHooks& hooks);

// The program's hooks: the generated context, the set-up hook, the command
// dispatcher and the exit hook.
StartHooks program_hooks();

// The program: run_with on the platform of this build with the program's
// hooks. Does not return: the process ends with the exit status.
[[noreturn]] void run(int argc, char** argv);

}  // namespace orvane::lib
