// The command table: the 44 names, recognised exactly, and how each runs.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/dispatch.h"
#include "support/headless_app.h"
#include "lib/dispatch.h"

using namespace orvane;
using orvane::lib::Mode;

namespace {

// Holds the command table against two hand-kept sets of names, one for each Mode, then tries
// lookups that must fail and a dispatch that must leave its reply alone. The comparison runs both
// ways, so a command added to the table also needs its name in the matching set and new totals in
// the first test.
const std::set<std::string> sync_commands = {
    "go_home",       "set_view",     "open_link",    "current_project",   "link_rejection",
    "log_ui_event",  "agent_cancel", "agent_undo",   "agent_history",     "agent_reset",
    "agent_capture_done", "dev_deps", "links_list",  "links_add",         "links_remove",
    "pty_write",     "pty_resize",   "pty_kill",     "team_backups",      "team_backup_export",
    "team_start",    "team_stop",    "team_state",   "team_takeover",
};
const std::set<std::string> async_commands = {
    "workspace_open", "runtime_prepare", "agent_send",    "project_outputs", "dev_ensure",
    "dev_restart",    "preview_target",  "preview_probe", "links_pick",      "pty_spawn",
    "team_order",     "team_revert",     "team_cancel",   "team_order_steps", "team_withdraw",
    "app_deploy",     "app_status",      "app_adopt_starter", "update_check", "update_install",
};

}  // namespace

TEST(CommandNames, TheFortyFourCommandsWithTheirModes) {
  // A set silently drops a name typed twice, so the sizes are checked before the sets are trusted
  // as a reference.
  ASSERT_EQ(sync_commands.size(), 24u);
  ASSERT_EQ(async_commands.size(), 20u);
  auto table = lib::command_table();
  EXPECT_EQ(table.size(), 44u);
  std::set<std::string> seen;
  for (const auto& command : table) {
    std::string name(command.name);
    EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
    // The bounds are those of the names themselves: go_home has 7 bytes, agent_capture_done and
    // team_backup_export have 18.
    EXPECT_GE(name.size(), 7u) << name;
    EXPECT_LE(name.size(), 18u) << name;
    if (command.mode == Mode::sync) {
      EXPECT_TRUE(sync_commands.contains(name)) << name << " should not be sync";
    } else {
      EXPECT_TRUE(async_commands.contains(name)) << name << " should not be async";
    }
    // Addresses are compared: the lookup must hand back the table's own row, not a copy of it.
    EXPECT_EQ(lib::find_command(name), &command) << name;
  }
  // The loop above proves that each row is expected; these two prove that each expected name has a
  // row.
  for (const auto& name : sync_commands) EXPECT_TRUE(seen.contains(name)) << name;
  for (const auto& name : async_commands) EXPECT_TRUE(seen.contains(name)) << name;
}

TEST(CommandNames, OnlyExactNamesAreRecognised) {
  const char* refused[] = {
      "Log_ui_event", "LOG_UI_EVENT", "log_ui_event ", " log_ui_event", "log_ui_event\n",
      "log-ui-event", "log_ui_even", "log_ui_eventx", "go_hom", "",
      "agent_capture_done_",  // 19 bytes
      "team_backup_export2",  // 19 bytes
      "unknown", "plugin:event|listen",
  };
  for (const char* name : refused) {
    EXPECT_EQ(lib::find_command(name), nullptr) << '"' << name << '"';
  }
  // The explicit length 8 keeps the trailing NUL in the view. Built from the plain literal, the
  // view would end at go_home and be found.
  EXPECT_EQ(lib::find_command(std::string_view("go_home\0", 8)), nullptr);
}

TEST(CommandNames, AnUnknownNameIsNotAnsweredByTheDispatcher) {
  auto test = test_support::headless_app();
  bool replied = false;
  shell::Invocation invocation{
      .command = "Log_ui_event",
      .args = json::object({{"message", "x"}}),
      .site = {},
      .reply = [&](Result<std::string>) { replied = true; },
  };
  // False means that nobody took the call, so dispatch may neither run the reply nor move it out
  // of the invocation.
  EXPECT_FALSE(lib::dispatch(test.app, invocation));
  EXPECT_FALSE(replied);
  // The reply stays with the caller, which answers with its own error.
  EXPECT_TRUE(static_cast<bool>(invocation.reply));
}
