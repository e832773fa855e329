// Workspace, environment and home view: the commands whose bodies live in
// home/ and runtime/.
// Each handler takes the command's state objects, then its arguments; a
// handler whose body is not in this build answers `not_available(call)`.
#include "lib/commands.h"

#include <mutex>
#include <optional>

#include "home/state.h"

namespace orvane::lib::commands {

// Sends the view `web` to the class server's home page, probes the server and
// shows the view (home::current_server, home::probe_server).
Answer go_home(const Call& call) {
  return not_available(call);
}

// Shows the view `web` when `view` is "home", hides it otherwise.
Answer set_view(const Call& call) {
  [[maybe_unused]] auto view = TRY(call.text("view"));
  return not_available(call);
}

// Opens an http or https address with the system's browser
// (home::open_in_browser; its answer is dropped).
Answer open_link(const Call& call) {
  [[maybe_unused]] auto url = TRY(call.text("url"));
  return not_available(call);
}

// The project opened by the last accepted link or home-view action, or null.
// The slot keeps its value.
Answer current_project(const Call& call) {
  auto home_state = TRY(call.state<home::HomeState>("HomeState"));
  std::optional<home::OpenedProject> opened;
  {
    std::lock_guard lock(home_state->opened_mutex);
    opened = home_state->opened;
  }
  if (!opened) return ordered_json(nullptr);
  return home::to_json(*opened);
}

// The last refused link, or null. The slot keeps its value.
Answer link_rejection(const Call& call) {
  auto home_state = TRY(call.state<home::HomeState>("HomeState"));
  std::optional<home::LinkRejected> rejected;
  {
    std::lock_guard lock(home_state->rejected_mutex);
    rejected = home_state->rejected;
  }
  if (!rejected) return ordered_json(nullptr);
  return home::to_json(*rejected);
}

// Makes or refreshes the opened activity's folder and prepares the runtimes;
// answers WorkspaceInfo.
Answer workspace_open(const Call& call) {
  return not_available(call);
}

// Waits for runtime::prepare on the blocking pool; answers RuntimeInfo.
Answer runtime_prepare(const Call& call) {
  return not_available(call);
}

}  // namespace orvane::lib::commands
