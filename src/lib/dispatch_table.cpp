// The command table: every command's name, how it runs and its handler.
// Sync commands run on the thread that delivered the call (the main thread),
// in call order (a sync command's `then` part answers later from the blocking
// pool); async ones run as tasks of util/rt.
#include "lib/commands.h"
#include "lib/dispatch.h"

namespace orvane::lib {
namespace {

using enum Mode;

constexpr Command table[] = {
    {"go_home", sync, commands::go_home},
    {"set_view", sync, commands::set_view},
    {"open_link", sync, commands::open_link},
    {"current_project", sync, commands::current_project},
    {"link_rejection", sync, commands::link_rejection},
    {"workspace_open", async, commands::workspace_open},
    {"runtime_prepare", async, commands::runtime_prepare},
    {"log_ui_event", sync, commands::log_ui_event},
    {"agent_send", async, commands::agent_send},
    {"agent_cancel", sync, commands::agent_cancel},
    {"agent_undo", sync, commands::agent_undo},
    {"agent_history", sync, commands::agent_history, commands::agent_history_messages},
    {"agent_reset", sync, commands::agent_reset},
    {"project_outputs", async, commands::project_outputs},
    {"agent_capture_done", sync, commands::agent_capture_done},
    {"dev_ensure", async, commands::dev_ensure},
    {"dev_restart", async, commands::dev_restart},
    {"dev_deps", sync, commands::dev_deps},
    {"preview_target", async, commands::preview_target},
    {"preview_probe", async, commands::preview_probe},
    {"links_list", sync, commands::links_list},
    {"links_add", sync, commands::links_add},
    {"links_remove", sync, commands::links_remove},
    {"links_pick", async, commands::links_pick},
    {"pty_spawn", async, commands::pty_spawn},
    {"pty_write", sync, commands::pty_write},
    {"pty_resize", sync, commands::pty_resize},
    {"pty_kill", sync, commands::pty_kill},
    {"team_backups", sync, commands::team_backups},
    {"team_backup_export", sync, commands::team_backup_export},
    {"team_start", sync, commands::team_start},
    {"team_stop", sync, commands::team_stop},
    {"team_state", sync, commands::team_state},
    {"team_takeover", sync, commands::team_takeover},
    {"team_order", async, commands::team_order},
    {"team_revert", async, commands::team_revert},
    {"team_cancel", async, commands::team_cancel},
    {"team_order_steps", async, commands::team_order_steps},
    {"team_withdraw", async, commands::team_withdraw},
    {"app_deploy", async, commands::app_deploy},
    {"app_status", async, commands::app_status},
    {"app_adopt_starter", async, commands::app_adopt_starter},
    {"update_check", async, commands::update_check},
    {"update_install", async, commands::update_install},
};

}  // namespace

std::span<const Command> command_table() { return table; }

}  // namespace orvane::lib
