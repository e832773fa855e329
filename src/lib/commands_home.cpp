// Workspace, environment and home view: the commands whose bodies live in
// home/ and runtime/.
// Each handler takes the command's state objects, then its arguments; a
// handler whose body is not in this build answers `not_available(call)`.
#include "lib/commands.h"

#include <optional>

#include "home/links.h"
#include "home/server.h"
#include "home/state.h"
#include "home/view.h"
#include "home/workspace.h"
#include "lib/activity_log.h"
#include "runtime/info.h"
#include "util/rt.h"
#include "util/url.h"

namespace orvane::lib::commands {

// Sends the view `web` to the class server's home page, probes the server and
// shows the view (home::current_server, home::probe_server).
Answer go_home(const Call& call) {
  const shell::App& app = call.app();
  if (!app.has_view("web")) return fail("home view not ready");
  std::string server = home::current_server(app);
  auto page = TRY(url::parse(server + std::string(home::kHomePath)));
  TRY_STATUS(app.navigate("web", page.serialize()));
  home::probe_server(app, server);
  TRY_STATUS(app.show_view("web"));
  return ordered_json(nullptr);
}

// Shows the view `web` when `view` is exactly "home", hides it for any other
// text. The opened project's `view` in HomeState is not touched.
Answer set_view(const Call& call) {
  auto view = TRY(call.text("view"));
  const shell::App& app = call.app();
  if (!app.has_view("web")) return fail("home view not ready");
  TRY_STATUS(view == "home" ? app.show_view("web") : app.hide_view("web"));
  return ordered_json(nullptr);
}

// Opens an http or https address with the system's browser
// (home::open_in_browser; its answer is dropped).
Answer open_link(const Call& call) {
  auto address = TRY(call.text("url"));
  TRY(home::open_in_browser(call.app(), address));
  return ordered_json(nullptr);
}

// The project opened by the last accepted link or home-view action, or null.
// The slot keeps its value.
Answer current_project(const Call& call) {
  auto home_state = TRY(call.state<home::HomeState>("HomeState"));
  std::optional<home::OpenedProject> opened = home_state->opened_project();
  if (!opened) return ordered_json(nullptr);
  return home::to_json(*opened);
}

// The last refused link, or null. The slot keeps its value.
Answer link_rejection(const Call& call) {
  auto home_state = TRY(call.state<home::HomeState>("HomeState"));
  std::optional<home::LinkRejected> rejected = home_state->rejection();
  if (!rejected) return ordered_json(nullptr);
  return home::to_json(*rejected);
}

// Makes or refreshes the opened activity's folder and prepares the runtimes;
// answers WorkspaceInfo.
Answer workspace_open(const Call& call) {
  return home::workspace_open(call.app(), log_deep_link);
}

// Waits for runtime::prepare_runtimes on the blocking pool; answers
// RuntimeInfo for the workspace. The shell has no resource folder lookup, so
// the archive is searched by the environment and beside the program.
Answer runtime_prepare(const Call&) {
  return runtime::to_json(TRY(rt::spawn_blocking([] { return runtime::prepare_runtimes(std::nullopt); }).get()));
}

}  // namespace orvane::lib::commands
