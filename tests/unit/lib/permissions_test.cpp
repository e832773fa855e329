// The bridge's decision for the program's pages: the embedded UI in `main`,
// the class site in the child view `web`, and pages of other origins.
#include "lib/permissions.h"

#include "shell/shell_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace orvane::lib::permissions;

namespace {

// Checks how decide() routes a command name for a given caller, together with the pieces it rests
// on: the grant table, the splitting of `plugin:` names and the label globs. A name without that
// prefix goes to the dispatcher for the embedded UI, while a `plugin:` name needs a grant that
// fits the caller. The four callers here differ in origin, window and web view and are shared by
// the tests below. Grants and shell command rows have to stay in step, one for one.
const Caller embedded_ui{.local = true, .url = "", .window = "main", .web_view = "main"};
// Its window is `main`, which the grants' window pattern matches, so a refusal has to come from
// the page being remote.
const Caller class_site{.local = false, .url = "https://class.example/desktop/explorer", .window = "main", .web_view = "web"};
// Window and web view are the same as for embedded_ui; just the origin differs.
const Caller student_app{.local = false, .url = "http://127.0.0.1:5173/", .window = "main", .web_view = "main"};
// The reverse case: a local page that fails on its window's label.
const Caller local_in_other_window{.local = true, .url = "", .window = "other", .web_view = "other"};

}  // namespace

TEST(Permissions, DecisionTable) {
  struct Case {
    const char* name;
    // A reference, so the caller must outlive the table; the constants above do.
    const Caller& caller;
    const char* caller_name;
    Route route;
  };
  // An unknown application name such as no_such_command is still routed to the dispatcher for the
  // embedded UI: this decision does not check that such a command exists.
  const Case cases[] = {
      // Application commands: the embedded UI reaches the dispatcher without the table.
      {"app_deploy", embedded_ui, "ui", Route::dispatcher},
      {"log_ui_event", embedded_ui, "ui", Route::dispatcher},
      {"no_such_command", embedded_ui, "ui", Route::dispatcher},
      {"app_deploy", class_site, "class site", Route::refused},
      {"log_ui_event", student_app, "student app", Route::refused},
      // The three shell commands the page uses.
      {"plugin:event|listen", embedded_ui, "ui", Route::shell_command},
      {"plugin:event|unlisten", embedded_ui, "ui", Route::shell_command},
      {"plugin:app|version", embedded_ui, "ui", Route::shell_command},
      {"plugin:path|join", embedded_ui, "ui", Route::shell_command},
      {"plugin:deep-link|get_current", embedded_ui, "ui", Route::shell_command},
      {"plugin:window|internal_toggle_maximize", embedded_ui, "ui", Route::shell_command},
      // Commands that change the window or reach the add-ons are open to no page.
      {"plugin:window|set_title", embedded_ui, "ui", Route::refused},
      {"plugin:opener|open_url", embedded_ui, "ui", Route::refused},
      {"plugin:dialog|message", embedded_ui, "ui", Route::refused},
      {"plugin:updater|check", embedded_ui, "ui", Route::refused},
      {"plugin:deep-link|register", embedded_ui, "ui", Route::refused},
      {"plugin:window|close", embedded_ui, "ui", Route::refused},
      {"plugin:event|Listen", embedded_ui, "ui", Route::refused},
      {"plugin:event|listen ", embedded_ui, "ui", Route::refused},
      {"plugin:nothing|here", embedded_ui, "ui", Route::refused},
      {"plugin:", embedded_ui, "ui", Route::refused},
      // Remote pages can follow no event, not even in the window `main`.
      {"plugin:event|listen", class_site, "class site", Route::refused},
      {"plugin:app|version", student_app, "student app", Route::refused},
      // Every grant is for the window `main`.
      {"plugin:event|listen", local_in_other_window, "other window", Route::refused},
  };
  for (const auto& c : cases) {
    Decision decision = decide(c.name, c.caller);
    EXPECT_EQ(decision.route, c.route) << c.name << " from " << c.caller_name;
    if (c.route == Route::refused) {
      // The message repeats the name exactly as it was sent, trailing blank included. An unknown
      // plugin gets the same wording as a known command without a grant.
      EXPECT_EQ(decision.error, std::string("Command ") + c.name + " not allowed by ACL") << c.name;
    } else {
      EXPECT_EQ(decision.error, "") << c.name;
    }
  }
}

TEST(Permissions, GrantTableHoldsTheNinetyThreeLocalMainWindowKeys) {
  auto table = grant_table();
  // The total changes with every grant added or removed, and the row for it in the shell's command
  // table has to change too, as the next test demands.
  EXPECT_EQ(table.size(), 93u);
  std::set<std::string> plugins;
  std::set<std::string> keys;
  for (const auto& entry : table) {
    EXPECT_TRUE(keys.insert(entry.key).second) << "duplicate " << entry.key;
    auto split = split_shell_command(entry.key);
    ASSERT_TRUE(split) << entry.key;
    plugins.insert(std::string(split->plugin));
    // Asserted rather than expected, because grants[0] is read next.
    ASSERT_EQ(entry.grants.size(), 1u) << entry.key;
    const Grant& grant = entry.grants[0];
    EXPECT_TRUE(grant.local) << entry.key;
    EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"}) << entry.key;
    // No web view is named, so the grant rests on the window's label. The callers in `web` are
    // kept out by the local flag checked above.
    EXPECT_TRUE(grant.web_view_patterns.empty()) << entry.key;
  }
  // Sets compare without regard to the table's order, so rows may be moved freely.
  EXPECT_EQ(plugins, (std::set<std::string>{"app", "deep-link", "event", "image", "menu", "path", "resources",
                                            "tray", "webview", "window"}));
  // Kept apart from the exact list above, so that extending that list cannot quietly admit one of
  // these three.
  for (const char* never : {"dialog", "opener", "updater"}) EXPECT_FALSE(plugins.contains(never));
}

// The grants come from the shell's command table: a granted name without a
// row (so without an answer), or a row nobody may call, fails here.
TEST(Permissions, EveryGrantHasARowAndEveryRowAGrant) {
  const auto grants = grant_table();
  for (const auto& entry : grants)
    EXPECT_NE(orvane::shell::find_shell_command(entry.key), nullptr) << entry.key << " is granted but has no row";
  const auto rows = orvane::shell::shell_command_table();
  for (const auto& row : rows) {
    // The key is built from the row in the same `plugin:` form that a page sends, so it can go
    // through lookup and decide unchanged.
    const std::string key = orvane::shell::shell_command_key(row);
    EXPECT_FALSE(lookup(key, embedded_ui).empty()) << key << " has a row but no grant";
    EXPECT_EQ(decide(key, embedded_ui).route, Route::shell_command) << key;
  }
  // The loops compare names and would pass over a repeated row; equal totals catch that.
  EXPECT_EQ(grants.size(), rows.size());
}

TEST(Permissions, ShellCommandNamesSplitAtTheFirstTwoBars) {
  struct Case {
    const char* name;
    bool shell;
    const char* plugin;
    const char* command;
  };
  // With "plugin:a|b|c" the plugin is a, the command is b and the rest is dropped. A missing bar
  // gives an empty command rather than a failed split, and the prefix has to match in case.
  const Case cases[] = {
      {"plugin:event|listen", true, "event", "listen"},
      {"plugin:deep-link|get_current", true, "deep-link", "get_current"},
      {"plugin:a|b|c", true, "a", "b"},
      {"plugin:event", true, "event", ""},
      {"plugin:", true, "", ""},
      {"log_ui_event", false, "", ""},
      {"Plugin:event|listen", false, "", ""},
  };
  for (const auto& c : cases) {
    auto split = split_shell_command(c.name);
    ASSERT_EQ(split.has_value(), c.shell) << c.name;
    // A name that is no shell command has no parts to compare.
    if (!split) continue;
    EXPECT_EQ(split->plugin, c.plugin) << c.name;
    EXPECT_EQ(split->command, c.command) << c.name;
  }
}

TEST(Permissions, LabelGlobs) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // A star may stand for nothing, a question mark stands for exactly one character, and case
  // counts. For "*a*n" against "main" the first star takes "m" and the second takes "i". The empty
  // pattern matches the empty label and not "main".
  const Case cases[] = {
      {"main", "main", true},  {"main", "Main", false}, {"main", "main2", false}, {"*", "", true},
      {"*", "web", true},      {"ma*", "main", true},   {"m?in", "main", true},   {"*n", "main", true},
      {"*a*n", "main", true},  {"?", "", false},        {"", "", true},           {"", "main", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_matches(c.pattern, c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
}
