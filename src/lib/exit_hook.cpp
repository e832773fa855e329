#include "lib/exit_hook.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent/state.h"
#include "devserver/state.h"
#include "gitsync/confined.h"
#include "lib/activity_log.h"
#include "pty/sessions.h"
#include "pty/state.h"
#include "team/registry.h"
#include "team/start.h"
#include "update/state.h"
#include "util/process.h"
#include "util/rt.h"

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

// How long the program's end waits for what it ends: every end is asked
// at once, so one grace serves them all; the rest is slack for a busy
// computer.
constexpr std::chrono::milliseconds kEndLimit = process::kEndGrace + std::chrono::milliseconds(500);

// How long the program's end waits for what watches killed from outside
// left (process::end_left_behind bounds itself at about two seconds).
constexpr std::chrono::milliseconds kLeftBehindLimit{2500};

// Asks every team loop to stop and waits (within `limit`) until each has
// ended, releasing a lease it held: a pass during the end would start a fresh
// helper or an order. A loop leaves the registry as its run ends.
void stop_team_loops(team::TeamRegistry& registry, std::chrono::milliseconds limit) {
  team::stop_all(registry);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!registry.empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Every development server, terminal, repository step, team loop and agent's
// command is asked to end at once, each end on the blocking pool (a stop waits for its
// command's watch), and all are waited for within one limit. The servers are copied
// out of their map first: no stop runs under its lock.
void end_everything(const shell::App& app) {
  std::vector<rt::Task<void>> ends;
  if (auto state = app.state<devserver::DevState>())
    for (std::shared_ptr<devserver::DevApp>& server : state->servers())
      ends.push_back(rt::spawn_blocking([server = std::move(server)] { server->stop(); }));
  // A terminal's background job holds its terminal and outlives the shell's
  // group: each terminal's whole session ends with the program.
  if (auto state = app.state<pty::PtyState>())
    ends.push_back(rt::spawn_blocking([state] { pty::close_all(*state, kEndLimit); }));
  // A repository step in flight has its helper ended and the locks it made removed.
  ends.push_back(rt::spawn_blocking([] { gitsync::confined::stop_all(kEndLimit); }));
  if (auto registry = app.state<team::TeamRegistry>())
    ends.push_back(rt::spawn_blocking([registry] { stop_team_loops(*registry, kEndLimit); }));
  if (auto state = app.state<agent::AgentState>())
    for (const process::Leader& leader : state->procs())
      ends.push_back(rt::spawn_blocking([leader] { process::end(leader); }));
  const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
  for (const rt::Task<void>& end : ends) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !end.wait_for(left)) break;
  }
  // What a watch killed from outside (an OOM kill) left, handed to us or in
  // its cgroup, ends with the program too.
  (void)rt::spawn_blocking([] { process::end_left_behind(); }).wait_for(kLeftBehindLimit);
}

}  // namespace

void on_run_event(shell::App app, shell::RunEvent event) {
  switch (event) {
    // The held update is installed once the loop has ended, before the rest
    // of the end (team loops asked to stop first): every file is written
    // through to disk, which would hold a window still on the screen.
    case shell::RunEvent::exit_requested: break;
    case shell::RunEvent::exit:
      // Team loops are asked to stop before the install: while it writes, a
      // leader could take an order, and a loop still running when the end's
      // wait is over would leave its lease held.
      if (auto registry = app.state<team::TeamRegistry>()) team::stop_all(*registry);
      install_held_update(app);
      end_everything(app);
      break;
    case shell::RunEvent::ready: break;
  }
}

}  // namespace orvane::run
