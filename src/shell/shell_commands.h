// The shell's own commands ("plugin:…|…") that the embedded page is granted,
// as one table: a row per command with its plugin, its name, what its answer
// needs and, for the commands that need nothing of the window, the answer
// itself (the application's facts, "plugin:app|…", and path arithmetic on
// text, "plugin:path|…"). The grant table (lib/permissions.h) is built from
// these rows; the window program attaches the answers of the other rows
// (shell/gtk/command_rows.h) and will not start while a row lacks one.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/records.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::shell {

// What a shell command's answer needs.
enum class Needs {
  nothing,   // the arguments and the application's facts: answered here, without a window
  platform,  // the window program's own objects (windows, views, the page's events, kept images,
             // menus, trays, the start links, named folders): answered in shell/gtk
};

// One call of a command answered here.
struct ShellCall {
  std::string_view name;  // as called: "plugin:path|join"
  const json& args;
  const AppContext& context;
  std::string_view shell_version;  // the web engine's version text
};
using ShellAnswer = Result<json> (*)(const ShellCall& call);

struct ShellCommandRow {
  std::string_view plugin;   // "path"
  std::string_view command;  // "join"
  Needs needs;
  ShellAnswer answer;  // set exactly when `needs` is `nothing`
};

// Every granted shell command, sorted by plugin and command.
std::span<const ShellCommandRow> shell_command_table();

// "plugin:{plugin}|{command}", the name a page calls.
std::string shell_command_key(const ShellCommandRow& row);

// The row of `key` ("plugin:path|join"), or null when no row has that key.
const ShellCommandRow* find_shell_command(std::string_view key);

// The text in field `field` of a shell command's arguments. Error: "{name}:
// missing text field `{field}`".
Result<std::string> text_field(std::string_view name, const json& args, const char* field);

// The answer of shell command `name` ("plugin:path|join") to `args`, or
// nothing when it has no row here or its row needs the platform.
// `shell_version` is the web engine's version text. Errors: "{name}: missing
// text field `path`" and the like.
std::optional<Result<json>> answer_shell_command(std::string_view name, const json& args,
                                                 const AppContext& context, std::string_view shell_version);

}  // namespace orvane::shell
