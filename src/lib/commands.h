// The handlers of the 44 commands, one per command, grouped by the subsystem
// that owns the body (lib/commands_<area>.cpp). A handler looks up the
// command's state objects, then takes its arguments in the order of the
// command table, then calls the body: `return body(...);` when it answers a
// Result<ordered_json>, else `TRY_STATUS(body(...)); return
// ordered_json(nullptr);` or `return to_json(TRY(body(...)));`.
#pragma once

#include "lib/dispatch.h"

namespace orvane::lib::commands {

// Application shell (commands_shell.cpp)
Answer log_ui_event_arguments(const Call& call);
Answer log_ui_event(const Call& call);  // log_ui_event's slow part
std::optional<std::string> activity_log_lane(const Call& call);

// Workspace, environment and home view (commands_home.cpp)
Answer go_home(const Call& call);
Answer set_view(const Call& call);
Answer open_link_arguments(const Call& call);
Answer open_link(const Call& call);
Answer current_project(const Call& call);
Answer link_rejection(const Call& call);
Answer workspace_open(const Call& call);
Answer runtime_prepare(const Call& call);

// Agent core and agent tools (commands_agent.cpp)
Answer agent_send(const Call& call);
Answer agent_cancel(const Call& call);
std::optional<std::string> conversation_lane(const Call& call);  // of agent_history, agent_reset, agent_undo, agent_send
Answer agent_undo_arguments(const Call& call);
Answer agent_undo(const Call& call);  // agent_undo's slow part
Answer agent_history_arguments(const Call& call);
Answer agent_history(const Call& call);  // agent_history's slow part
Answer agent_reset_arguments(const Call& call);
Answer agent_reset(const Call& call);  // agent_reset's slow part
Answer project_outputs(const Call& call);
Answer agent_capture_done(const Call& call);

// Dev server and preview (commands_devserver.cpp)
Answer dev_ensure(const Call& call);
Answer dev_restart(const Call& call);
Answer dev_deps_arguments(const Call& call);
Answer dev_deps(const Call& call);  // dev_deps' slow part
Answer preview_target(const Call& call);
Answer preview_probe(const Call& call);

// Linked files (commands_links.cpp)
std::optional<std::string> links_lane(const Call& call);  // the lane of links_list, links_add, links_remove
Answer links_list_arguments(const Call& call);
Answer links_list(const Call& call);  // links_list's slow part
Answer links_add_arguments(const Call& call);
Answer links_add(const Call& call);  // links_add's slow part
Answer links_remove_arguments(const Call& call);
Answer links_remove(const Call& call);  // links_remove's slow part
Answer links_pick(const Call& call);

// Terminal (commands_pty.cpp)
Answer pty_spawn(const Call& call);
Answer pty_write(const Call& call);
Answer pty_resize(const Call& call);
Answer pty_kill(const Call& call);

// Local repository and backups (commands_gitsync.cpp)
Answer team_backups_arguments(const Call& call);
Answer team_backups(const Call& call);  // team_backups' slow part
Answer team_backup_export_arguments(const Call& call);
Answer team_backup_export(const Call& call);  // team_backup_export's slow part

// Team mode (commands_team.cpp)
// The lane of the activity named in the call: team_start, team_stop,
// team_state and team_takeover keep their call order there.
std::optional<std::string> team_lane(const Call& call);
Answer team_start_arguments(const Call& call);
Answer team_start(const Call& call);  // team_start's slow part
Answer team_stop_arguments(const Call& call);
Answer team_stop(const Call& call);  // team_stop's part in the lane
Answer team_state_arguments(const Call& call);
Answer team_state(const Call& call);  // team_state's part in the lane
Answer team_takeover_arguments(const Call& call);
Answer team_takeover(const Call& call);  // team_takeover's part in the lane
Answer team_order(const Call& call);
Answer team_revert(const Call& call);
Answer team_cancel(const Call& call);
Answer team_order_steps(const Call& call);
Answer team_withdraw(const Call& call);

// Deployment (commands_deploy.cpp)
Answer app_deploy(const Call& call);
Answer app_status(const Call& call);
Answer app_adopt_starter(const Call& call);

// Self-update (commands_update.cpp)
Answer update_check(const Call& call);
Answer update_install(const Call& call);

}  // namespace orvane::lib::commands
