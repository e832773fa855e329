// The shell commands the embedded page is granted that act on this
// platform's own state: the page's events, its application-wide listeners,
// the folders "plugin:path|resolve_directory" names and the start links. Run
// on the main thread, from the bridge.
#include <fmt/format.h>

#include <string>
#include <string_view>

#include "shell/gtk/command_rows.h"
#include "shell/gtk/gtk_platform.h"

namespace orvane::shell::gtk {
namespace {

std::string payload_of(const json& args) {
  const auto found = args.is_object() ? args.find("payload") : args.end();
  return found == args.end() ? std::string("null") : found->dump();
}

// Listeners live in the page; the call is the permission check, and tells
// which events a kept payload may now reach (delivered after this answer).
Result<json> noted(GtkPlatform& platform, const json& args, bool listening) {
  const auto event = args.find("event");
  if (event != args.end() && event->is_string()) platform.note_listener(event->get<std::string>(), listening);
  return json(nullptr);
}

Result<json> listen(GtkPlatform& platform, std::string_view, const json& args) {
  return noted(platform, args, true);
}

Result<json> unlisten(GtkPlatform& platform, std::string_view, const json& args) {
  return noted(platform, args, false);
}

Result<json> emit(GtkPlatform& platform, std::string_view name, const json& args) {
  const std::string event = TRY(text_field(name, args, "event"));
  platform.emit_all(event, payload_of(args));
  return json(nullptr);
}

Result<json> emit_to(GtkPlatform& platform, std::string_view name, const json& args) {
  const std::string event = TRY(text_field(name, args, "event"));
  // The target is a window or view label, given as text or as an object
  // holding it.
  const auto target = args.is_object() ? args.find("target") : args.end();
  std::string label;
  if (target != args.end() && target->is_string()) label = target->get<std::string>();
  if (target != args.end() && target->is_object() && target->contains("label") && (*target)["label"].is_string())
    label = (*target)["label"].get<std::string>();
  if (label.empty()) return fail(fmt::format("{}: missing target label", name));
  TRY(platform.emit_to(label, event, payload_of(args)));
  return json(nullptr);
}

// The application-wide events (a phone's back button and the like) do not
// happen on this desktop: the listener is kept, with its id, and never
// called.
Result<json> register_listener(GtkPlatform& platform, std::string_view name, const json& args) {
  const std::string event = TRY(text_field(name, args, "event"));
  auto& listeners = platform.app_listeners();
  if (listeners.by_id.size() >= listeners.kMost) return fail(fmt::format("{}: too many listeners", name));
  const std::uint32_t id = listeners.next++;
  listeners.by_id.emplace(id, event);
  return json(id);
}

Result<json> remove_listener(GtkPlatform& platform, std::string_view name, const json& args) {
  const auto id = args.is_object() ? args.find("id") : args.end();
  if (id == args.end() || !id->is_number_unsigned()) return fail(fmt::format("{}: missing listener `id`", name));
  platform.app_listeners().by_id.erase(id->get<std::uint32_t>());
  return json(nullptr);
}

Result<json> resolve_directory(GtkPlatform& platform, std::string_view name, const json& args) {
  const std::string directory = TRY(text_field(name, args, "directory"));
  auto base = platform.base_directory(directory);
  if (!base) return fail(fmt::format("{}: {}", name, base.error()));
  const auto path = args.is_object() ? args.find("path") : args.end();
  if (path == args.end() || path->is_null()) return json(base->string());
  if (!path->is_string()) return fail(fmt::format("{}: `path` is not text", name));
  return json((*base / path->get<std::string>()).lexically_normal().string());
}

Result<json> get_current(GtkPlatform& platform, std::string_view, const json&) {
  const auto links = TRY(platform.start_links());
  return links.empty() ? json(nullptr) : json(links);
}

constexpr PlatformRow rows[] = {
    {"app", "register_listener", register_listener},
    {"app", "remove_listener", remove_listener},
    {"deep-link", "get_current", get_current},
    {"event", "emit", emit},
    {"event", "emit_to", emit_to},
    {"event", "listen", listen},
    {"event", "unlisten", unlisten},
    {"path", "resolve_directory", resolve_directory},
};

}  // namespace

std::span<const PlatformRow> page_command_rows() { return rows; }

}  // namespace orvane::shell::gtk
