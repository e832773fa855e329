#include "lib/exit_hook.h"

#include <fmt/format.h>

#include "devserver/state.h"
#include "lib/activity_log.h"
#include "pty/sessions.h"
#include "pty/state.h"
#include "update/state.h"
#include "util/process.h"

namespace orvane::run {

namespace {

// A held update is installed once: it is taken out first, so a failed install
// is not tried again at a later exit request.
void install_held_update(const shell::App& app) {
  std::optional<update::ReadyUpdate> held = update::take_ready(app);
  if (!held) return;
  Status installed = app.install_update(held->update, held->bytes);
  if (installed) {
    lib::log_deep_link(fmt::format("update installed {} at quit", held->update.version));
  } else {
    lib::log_deep_link(fmt::format("update install at quit failed: {}", installed.error()));
  }
}

// The map's lock is held throughout; each stop takes its server's own lock
// inside, so the order is always the map first.
void stop_development_servers(const shell::App& app) {
  auto state = app.state<devserver::DevState>();
  if (!state) return;
  state->for_each_server([](devserver::DevApp& server) { server.stop(); });
}

// A terminal's background job holds its terminal and outlives the shell's
// group: each terminal's whole session ends with the program, all at once.
void end_terminals(const shell::App& app) {
  if (auto state = app.state<pty::PtyState>()) pty::end_all(*state, process::kEndGrace);
}

}  // namespace

void on_run_event(shell::App app, shell::RunEvent event) {
  switch (event) {
    case shell::RunEvent::exit_requested: install_held_update(app); break;
    case shell::RunEvent::exit:
      stop_development_servers(app);
      end_terminals(app);
      break;
    case shell::RunEvent::ready: break;
  }
}

}  // namespace orvane::run
