// Workspace, environment and home view: the commands whose bodies live in
// home/ and runtime/. Each handler takes the command's state objects, then
// its arguments, and calls its body in one line; the comment above it names
// the body's file.
#include "lib/commands.h"

#include "home/links.h"
#include "home/state.h"
#include "home/view.h"
#include "home/workspace.h"
#include "lib/activity_log.h"
#include "runtime/runtimes.h"

namespace orvane::lib::commands {

// home/view.h: sends the view `web` to the class server's home page, probes
// the server and shows the view.
Answer go_home(const Call& call) { return answer_null(home::go_home(call.app())); }

// home/view.h: shows the view `web` when `view` is exactly "home", hides it
// for any other text.
Answer set_view(const Call& call) {
  auto view = TRY(call.text("view"));
  return answer_null(home::set_view(call.app(), view));
}

// open_link's part on the delivering thread: its argument only.
Answer open_link_arguments(const Call& call) {
  (void)TRY(call.text("url"));
  return ordered_json(nullptr);
}

// home/view.h: opens an http or https address with the system's browser.
// open_link's slow part: the system's opener starts a program.
Answer open_link(const Call& call) {
  auto address = TRY(call.text("url"));
  return answer_null(home::open_link(call.app(), address));
}

// home/state.h: the project opened by the last accepted link or home-view
// action, or null. The slot keeps its value.
Answer current_project(const Call& call) {
  auto home_state = TRY(call.state<home::HomeState>("HomeState"));
  return home::to_json(home_state->opened_project());
}

// home/state.h: the last refused link, or null. The slot keeps its value.
Answer link_rejection(const Call& call) {
  auto home_state = TRY(call.state<home::HomeState>("HomeState"));
  return home::to_json(home_state->rejection());
}

// home/workspace.h: makes or refreshes the opened activity's folder and
// prepares the runtimes; answers WorkspaceInfo.
Answer workspace_open(const Call& call) { return home::workspace_open(call.app(), log_deep_link); }

// runtime/runtimes.h: prepares the runtimes on the blocking pool; answers
// RuntimeInfo for the workspace.
Answer runtime_prepare(const Call&) { return runtime::runtime_prepare(); }

}  // namespace orvane::lib::commands
