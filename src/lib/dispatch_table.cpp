// The command table: every command's name, how it runs, its handler (in
// lib/commands_<area>.cpp) and, in the comment, the file of its body.
// Sync commands run on the thread that delivered the call (the main thread),
// in call order, and touch nothing but memory there: a sync command's file
// work is its `then` part, which answers later from the blocking pool (in
// call order within its lane); async ones run as tasks of util/rt.
#include "lib/commands.h"
#include "lib/dispatch.h"

namespace orvane::lib {
namespace {

using enum Mode;

constexpr Command table[] = {
    {"go_home", sync, commands::go_home},                                                // home/view.h
    {"set_view", sync, commands::set_view},                                              // home/view.h
    {"open_link", sync, commands::open_link_arguments, commands::open_link},             // home/view.h
    {"current_project", sync, commands::current_project},                                // home/state.h
    {"link_rejection", sync, commands::link_rejection},                                  // home/state.h
    {"workspace_open", async, commands::workspace_open},                                 // home/workspace.h
    {"runtime_prepare", async, commands::runtime_prepare},                               // runtime/runtimes.h
    {"log_ui_event", sync, commands::log_ui_event_arguments, commands::log_ui_event,
     commands::activity_log_lane},  // lib/activity_log.h
    {"agent_send", async, commands::agent_send, nullptr, commands::conversation_lane},    // agent/driver.h
    {"agent_cancel", sync, commands::agent_cancel},                                      // agent/commands.h
    {"agent_undo", sync, commands::agent_undo_arguments, commands::agent_undo,
     commands::conversation_lane},  // agent/tools/undo.h
    {"agent_history", sync, commands::agent_history_arguments, commands::agent_history,
     commands::conversation_lane},  // agent/commands.h
    {"agent_reset", sync, commands::agent_reset_arguments, commands::agent_reset,
     commands::conversation_lane},  // agent/commands.h
    {"project_outputs", async, commands::project_outputs},                               // agent/outputs.h
    {"agent_capture_done", sync, commands::agent_capture_done},                          // agent/tools/preview.h
    {"dev_ensure", async, commands::dev_ensure},                                         // devserver/commands.h
    {"dev_restart", async, commands::dev_restart},                                       // devserver/commands.h
    {"dev_deps", sync, commands::dev_deps_arguments, commands::dev_deps},                // devserver/commands.h
    {"preview_target", async, commands::preview_target},                                 // preview/target.h
    {"preview_probe", async, commands::preview_probe},                                   // preview/probe.h
    {"links_list", sync, commands::links_list_arguments, commands::links_list,
     commands::links_lane},  // links/commands.h
    {"links_add", sync, commands::links_add_arguments, commands::links_add, commands::links_lane},  // links/commands.h
    {"links_remove", sync, commands::links_remove_arguments, commands::links_remove,
     commands::links_lane},  // links/commands.h
    {"links_pick", async, commands::links_pick},                                         // links/commands.h
    {"pty_spawn", async, commands::pty_spawn},                                           // pty/sessions.h
    {"pty_write", sync, commands::pty_write},                                            // pty/sessions.h
    {"pty_resize", sync, commands::pty_resize},                                          // pty/sessions.h
    {"pty_kill", sync, commands::pty_kill},                                              // pty/sessions.h
    {"team_backups", sync, commands::team_backups_arguments, commands::team_backups},  // gitsync/confined.h
    {"team_backup_export", sync, commands::team_backup_export_arguments,
     commands::team_backup_export},  // gitsync/confined.h
    {"team_start", sync, commands::team_start_arguments, commands::team_start, commands::team_lane},  // team/start.h
    {"team_stop", sync, commands::team_stop_arguments, commands::team_stop, commands::team_lane},     // team/start.h
    {"team_state", sync, commands::team_state_arguments, commands::team_state, commands::team_lane},  // team/start.h
    {"team_takeover", sync, commands::team_takeover_arguments, commands::team_takeover,
     commands::team_lane},  // team/start.h
    {"team_order", async, commands::team_order},                                         // team/orders.h
    {"team_revert", async, commands::team_revert},                                       // team/orders.h
    {"team_cancel", async, commands::team_cancel},                                       // team/orders.h
    {"team_order_steps", async, commands::team_order_steps},                             // team/orders.h
    {"team_withdraw", async, commands::team_withdraw},                                   // team/orders.h
    {"app_deploy", async, commands::app_deploy},                                         // deploy/commands.h
    {"app_status", async, commands::app_status},                                         // deploy/commands.h
    {"app_adopt_starter", async, commands::app_adopt_starter},                           // deploy/commands.h
    {"update_check", async, commands::update_check},                                     // update/commands.cpp
    {"update_install", async, commands::update_install},                                 // update/commands.cpp
};

}  // namespace

std::span<const Command> command_table() { return table; }

}  // namespace orvane::lib
