/*
 * Answers the shell commands that need only their arguments and the application's facts, and keeps
 * the table that also lists the platform's commands. A called name is split into plugin and
 * command and found by binary search; the row's function then reads its arguments through
 * text_field or text_list and returns JSON or an error that starts with the called name. The path
 * commands that answer with a path or a part of one bring it to one lexical normal form first, so
 * they agree on dots and trailing separators. No state is kept between calls.
 */
#include "shell/shell_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

// Arguments that are not an object get the end iterator, so they fail with the same error as a
// missing field. One item that is not text fails the whole list, while an empty array is a valid,
// empty answer.
Result<std::vector<std::string>> text_list(std::string_view name, const json& args, const char* field) {
  const auto found = args.is_object() ? args.find(field) : args.end();
  if (found == args.end() || !found->is_array())
    return fail(fmt::format("{}: missing list of texts `{}`", name, field));
  std::vector<std::string> items;
  for (const auto& item : *found) {
    if (!item.is_string()) return fail(fmt::format("{}: `{}` holds something that is not text", name, field));
    items.push_back(item.get<std::string>());
  }
  return items;
}

// Lexical normal form: "." for nothing, no trailing separator but the root's.
std::string normal(const fs::path& path) {
  // The library's normal form keeps a trailing separator: "a/b/../" becomes "a/", which the loop
  // cuts to "a". The size test stops the loop at "/", so the root survives. Symbolic links are not
  // followed, so "link/.." is "." wherever the link points.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

// ---- plugin:app: the application's facts

Result<json> app_version(const ShellCall& call) { return json(call.context.version); }
Result<json> app_name(const ShellCall& call) { return json(call.context.product_name); }
Result<json> app_identifier(const ShellCall& call) { return json(call.context.identifier); }
Result<json> app_shell_version(const ShellCall& call) { return json(std::string(call.shell_version)); }
// One program, several windows (`main` and the ones the program opens).
Result<json> app_supports_multiple_windows(const ShellCall&) { return json(true); }
// The program runs from its folder, not from an installer's bundle.
Result<json> app_bundle_type(const ShellCall&) { return json(nullptr); }

// ---- plugin:path: arithmetic on text, never a look at the disk

// The parts of `paths` joined, from `start`, skipping empty parts.
Result<json> joined(const ShellCall& call, fs::path start) {
  const auto parts = TRY(text_list(call.name, call.args, "paths"));
  for (const auto& part : parts) {
    // An absolute part replaces all that was joined before it, as std::filesystem defines: "a",
    // "/b", "c" gives "/b/c".
    if (!part.empty()) start /= part;
  }
  return normal(start);
}

// Starts from an empty path, so a list that is empty or holds only empty texts answers ".".
Result<json> path_join(const ShellCall& call) { return joined(call, {}); }

// Joins onto the process's current folder: in /home/u the parts "a" and "../b" give "/home/u/b",
// and an absolute part discards the folder. The folder is read before the arguments, so its
// failure is reported first. The error_code form turns that failure into a Result instead of an
// exception.
Result<json> path_resolve(const ShellCall& call) {
  std::error_code error;
  fs::path start = fs::current_path(error);
  if (error) return fail(fmt::format("{}: {}", call.name, error.message()));
  return joined(call, std::move(start));
}

// An empty text is accepted here; the commands that normalize it then treat it as ".".
Result<fs::path> path_argument(const ShellCall& call) {
  return fs::path(TRY(text_field(call.name, call.args, "path")));
}

Result<json> path_normalize(const ShellCall& call) { return normal(TRY(path_argument(call))); }

// Judged on the text as given, without normalizing; an empty path counts as relative.
Result<json> path_is_absolute(const ShellCall& call) { return TRY(path_argument(call)).is_absolute(); }

// Normalizing first keeps a trailing separator from counting as an empty last name: "/a/b/" gives
// "/a", not "/a/b". A bare "b" has no parent text and answers ".", and the root answers itself.
Result<json> path_dirname(const ShellCall& call) {
  const std::string parent = fs::path(normal(TRY(path_argument(call)))).parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

// The extension starts at the last dot, so "a.tar.gz" answers "gz". A name whose only dot leads
// it, such as ".profile", has none and fails, while "a." answers an empty text. The error quotes
// the path as it was given, not its normal form.
Result<json> path_extname(const ShellCall& call) {
  const fs::path path = TRY(path_argument(call));
  const std::string extension = fs::path(normal(path)).filename().extension().string();
  if (extension.empty()) return fail(fmt::format("{}: {} has no extension", call.name, path.string()));
  return extension.substr(1);
}

// "/a/b.txt" with the ext ".txt" answers "b". The root has no file name and answers an empty text.
// An ext that is missing or not text is ignored rather than refused.
Result<json> path_basename(const ShellCall& call) {
  std::string answer = fs::path(normal(TRY(path_argument(call)))).filename().string();
  const auto ext = call.args.is_object() ? call.args.find("ext") : call.args.end();
  if (ext != call.args.end() && ext->is_string()) {
    const std::string suffix = ext->get<std::string>();
    // The suffix is compared as plain text, dot included, so "txt" would leave "b.". The strict
    // size test keeps a name that equals the suffix whole, so cutting never leaves an empty
    // answer.
    if (!suffix.empty() && answer.size() > suffix.size() && answer.ends_with(suffix))
      answer.resize(answer.size() - suffix.size());
  }
  return answer;
}

using enum Needs;

// Sorted by plugin and command. A row that needs the platform is answered by
// the row of the same name in a group file of shell/gtk.
constexpr ShellCommandRow table[] = {
    {"app", "bundle_type", nothing, app_bundle_type},
    {"app", "identifier", nothing, app_identifier},
    {"app", "name", nothing, app_name},
    {"app", "register_listener", platform, nullptr},
    {"app", "remove_listener", platform, nullptr},
    {"app", "shell_version", nothing, app_shell_version},
    {"app", "supports_multiple_windows", nothing, app_supports_multiple_windows},
    {"app", "version", nothing, app_version},
    {"deep-link", "get_current", platform, nullptr},
    {"event", "emit", platform, nullptr},
    {"event", "emit_to", platform, nullptr},
    {"event", "listen", platform, nullptr},
    {"event", "unlisten", platform, nullptr},
    {"image", "from_bytes", platform, nullptr},
    {"image", "from_path", platform, nullptr},
    {"image", "new", platform, nullptr},
    {"image", "rgba", platform, nullptr},
    {"image", "size", platform, nullptr},
    {"menu", "append", platform, nullptr},
    {"menu", "create_default", platform, nullptr},
    {"menu", "get", platform, nullptr},
    {"menu", "insert", platform, nullptr},
    {"menu", "is_checked", platform, nullptr},
    {"menu", "is_enabled", platform, nullptr},
    {"menu", "items", platform, nullptr},
    {"menu", "new", platform, nullptr},
    {"menu", "popup", platform, nullptr},
    {"menu", "prepend", platform, nullptr},
    {"menu", "remove", platform, nullptr},
    {"menu", "remove_at", platform, nullptr},
    {"menu", "set_accelerator", platform, nullptr},
    {"menu", "set_as_app_menu", platform, nullptr},
    {"menu", "set_as_help_menu_for_nsapp", platform, nullptr},
    {"menu", "set_as_window_menu", platform, nullptr},
    {"menu", "set_as_windows_menu_for_nsapp", platform, nullptr},
    {"menu", "set_checked", platform, nullptr},
    {"menu", "set_enabled", platform, nullptr},
    {"menu", "set_icon", platform, nullptr},
    {"menu", "set_text", platform, nullptr},
    {"menu", "text", platform, nullptr},
    {"path", "basename", nothing, path_basename},
    {"path", "dirname", nothing, path_dirname},
    {"path", "extname", nothing, path_extname},
    {"path", "is_absolute", nothing, path_is_absolute},
    {"path", "join", nothing, path_join},
    {"path", "normalize", nothing, path_normalize},
    {"path", "resolve", nothing, path_resolve},
    {"path", "resolve_directory", platform, nullptr},
    {"resources", "close", platform, nullptr},
    {"tray", "get_by_id", platform, nullptr},
    {"tray", "new", platform, nullptr},
    {"tray", "remove_by_id", platform, nullptr},
    {"tray", "set_icon", platform, nullptr},
    {"tray", "set_icon_as_template", platform, nullptr},
    {"tray", "set_icon_with_as_template", platform, nullptr},
    {"tray", "set_menu", platform, nullptr},
    {"tray", "set_show_menu_on_left_click", platform, nullptr},
    {"tray", "set_temp_dir_path", platform, nullptr},
    {"tray", "set_title", platform, nullptr},
    {"tray", "set_tooltip", platform, nullptr},
    {"tray", "set_visible", platform, nullptr},
    {"webview", "get_all_webviews", platform, nullptr},
    {"webview", "internal_toggle_devtools", platform, nullptr},
    {"webview", "webview_position", platform, nullptr},
    {"webview", "webview_size", platform, nullptr},
    {"window", "activity_name", platform, nullptr},
    {"window", "available_monitors", platform, nullptr},
    {"window", "current_monitor", platform, nullptr},
    {"window", "cursor_position", platform, nullptr},
    {"window", "get_all_windows", platform, nullptr},
    {"window", "inner_position", platform, nullptr},
    {"window", "inner_size", platform, nullptr},
    {"window", "internal_toggle_maximize", platform, nullptr},
    {"window", "is_always_on_top", platform, nullptr},
    {"window", "is_closable", platform, nullptr},
    {"window", "is_decorated", platform, nullptr},
    {"window", "is_enabled", platform, nullptr},
    {"window", "is_focused", platform, nullptr},
    {"window", "is_fullscreen", platform, nullptr},
    {"window", "is_maximizable", platform, nullptr},
    {"window", "is_maximized", platform, nullptr},
    {"window", "is_minimizable", platform, nullptr},
    {"window", "is_minimized", platform, nullptr},
    {"window", "is_resizable", platform, nullptr},
    {"window", "is_visible", platform, nullptr},
    {"window", "monitor_from_point", platform, nullptr},
    {"window", "outer_position", platform, nullptr},
    {"window", "outer_size", platform, nullptr},
    {"window", "primary_monitor", platform, nullptr},
    {"window", "scale_factor", platform, nullptr},
    {"window", "scene_identifier", platform, nullptr},
    {"window", "theme", platform, nullptr},
    {"window", "title", platform, nullptr},
};

// Sort key of the table, plugin first and then command, both in byte order. The lookup's search
// and its equality test both use it, so a row put out of this order may not be found.
std::pair<std::string_view, std::string_view> order(const ShellCommandRow& row) { return {row.plugin, row.command}; }

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep it and
// pointers to its rows.
std::span<const ShellCommandRow> shell_command_table() { return table; }

// find_shell_command takes this form apart again, so the two must change together.
std::string shell_command_key(const ShellCommandRow& row) {
  return fmt::format("plugin:{}|{}", row.plugin, row.command);
}

const ShellCommandRow* find_shell_command(std::string_view key) {
  constexpr std::string_view prefix = "plugin:";
  if (!key.starts_with(prefix)) return nullptr;
  const std::string_view rest = key.substr(prefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return nullptr;
  // "plugin:path|join" leaves "path|join", split at the first bar into "path" and "join". A second
  // bar would stay in the command part and match no row.
  const std::pair wanted{rest.substr(0, bar), rest.substr(bar + 1)};
  const auto found = std::ranges::lower_bound(table, wanted, {}, order);
  // The search gives the first row not below the wanted pair, which for an unknown key is a
  // neighbour or the end: "path|exists" lands on "path|extname". Hence the second comparison.
  return found != std::ranges::end(table) && order(*found) == wanted ? &*found : nullptr;
}

// The value must already be text: a number is refused, not converted, while an empty text passes.
Result<std::string> text_field(std::string_view name, const json& args, const char* field) {
  const auto found = args.is_object() ? args.find(field) : args.end();
  if (found == args.end() || !found->is_string()) return fail(fmt::format("{}: missing text field `{}`", name, field));
  return found->get<std::string>();
}

std::optional<Result<json>> answer_shell_command(std::string_view name, const json& args,
                                                 const AppContext& context, std::string_view shell_version) {
  const ShellCommandRow* row = find_shell_command(name);
  // A platform row carries no function, so it gives the same empty answer as an unknown name. A
  // command that ran and failed gives a Result holding its error instead, and callers must keep
  // the two apart.
  if (!row || !row->answer) return std::nullopt;
  // The call record refers to the caller's arguments and context without copying them, so an
  // answer function must not keep it after returning.
  return row->answer(ShellCall{.name = name, .args = args, .context = context, .shell_version = shell_version});
}

}  // namespace orvane::shell
