// Command permissions of the window: which page may make which call through
// the shell's command bridge. Application commands from the embedded UI go
// straight to the dispatcher; every shell command ("plugin:…|…"), and any
// application command from a remote page, must find a grant in the table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::lib::permissions {

// Where the calling page came from.
struct Caller {
  bool local = false;          // loaded from the application's embedded files
  std::string_view url;        // the page's address, for a remote page
  std::string_view window;     // label of the calling page's window
  std::string_view web_view;   // label of the calling web view
};

struct Grant {
  bool local = true;                          // execution context: local, or …
  std::string remote_url_pattern;             // … a remote URL pattern (glob)
  std::vector<std::string> window_patterns;   // glob patterns of window labels
  std::vector<std::string> web_view_patterns; // glob patterns of web view labels
};

struct GrantEntry {
  std::string key;  // the full command name as called: "plugin:event|listen"
  std::vector<Grant> grants;
};

// A shell command's name split into its plugin and command: the plugin is the
// text after "plugin:" up to the first "|", the command the text after it up
// to the next "|". Nothing for a name without the "plugin:" prefix.
struct ShellCommand {
  std::string_view plugin;
  std::string_view command;
};
std::optional<ShellCommand> split_shell_command(std::string_view name);

// The program's grant table: the 93 shell commands the embedded UI in the
// window `main` may call, each granted once for the local context. Built from
// the rows of shell/shell_commands.h: one key per row. Sorted.
std::span<const GrantEntry> grant_table();

// The grants of `key` that match the caller (its context, and its window or
// web view label); empty when none does.
std::vector<const Grant*> lookup(std::string_view key, const Caller& caller);

// The bridge's decision for one call.
enum class Route {
  dispatcher,     // an application command: hand it to the dispatcher
  shell_command,  // a granted shell command: the shell runs it
  refused,        // not allowed: answer `error` and run nothing
};
struct Decision {
  Route route = Route::refused;
  std::string error;  // "Command {name} not allowed by ACL" when refused
};
Decision decide(std::string_view name, const Caller& caller);

// Glob match of a label: "*" any run of characters, "?" one character.
bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace orvane::lib::permissions
