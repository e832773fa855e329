// The window program's answers to the shell commands whose rows need the
// platform (shell/shell_commands.h). Each group file holds a table of rows
// (plugin, command, answer), gathered here with the rows answered without a
// window; the bridge makes one look-up in what is gathered. Answers run on
// the main thread, from the bridge.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell_commands.h"
#include "util/json.h"
#include "util/result.h"

namespace orvane::shell::gtk {

class GtkPlatform;

// The answer to one call: `name` as called ("plugin:window|title"), its
// arguments. Errors are the texts the page's promise is rejected with.
using PlatformAnswer = Result<json> (*)(GtkPlatform& platform, std::string_view name, const json& args);

struct PlatformRow {
  std::string_view plugin;   // "window"
  std::string_view command;  // "title"
  PlatformAnswer answer;
};

// The rows of each group file.
std::span<const PlatformRow> page_command_rows();    // page_commands.cpp: events, listeners, folders, start links
std::span<const PlatformRow> window_command_rows();  // window_commands.cpp: windows and web views
std::span<const PlatformRow> image_command_rows();   // image_commands.cpp: images, closing kept objects
std::span<const PlatformRow> menu_command_rows();    // menu_commands.cpp: the page's menus
std::span<const PlatformRow> tray_command_rows();    // tray_commands.cpp: tray icons

// How the window program answers one granted shell command: the row's own
// answer, or the platform row's.
struct Answering {
  ShellAnswer shell = nullptr;
  PlatformAnswer platform = nullptr;
};
using Answers = std::map<std::string, Answering, std::less<>>;

// Every row of shell_command_table() with its answer, by key. Errors, each
// a programming fault the program will not start with: "shell command
// {key} has no answer", "shell command {key} is answered twice", "shell
// command {key} has an answer but no row".
Result<Answers> gather_answers();

}  // namespace orvane::shell::gtk
