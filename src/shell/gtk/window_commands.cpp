// The window and web-view commands the embedded page is granted: queries of a
// window's state, size, place and screen, the maximise toggle, the views'
// sizes and the developer tools' toggle. Sizes and places are physical pixels (logical times the scale), as
// the program's other window records give them. Run on the main thread, from
// the bridge.
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "shell/gtk/glib_owners.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/seam.h"

namespace orvane::shell::gtk {
namespace {

json size_of(int width, int height, int scale) {
  return {{"width", std::max(0, width) * scale}, {"height", std::max(0, height) * scale}};
}

json place_of(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

json monitor_record(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", size_of(area.width, area.height, scale)},
          {"position", place_of(area.x, area.y, scale)},
          {"scaleFactor", scale}};
}

// The label a command names ("label" in its arguments), the page's own
// window when none is given.
std::string label_of(const json& args) {
  const auto found = args.is_object() ? args.find("label") : args.end();
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string(kMainWindow);
}

}  // namespace

std::optional<Result<json>> GtkPlatform::answer_window_command(std::string_view name, const json& args) {
  constexpr std::string_view kWindow = "plugin:window|";
  constexpr std::string_view kWebview = "plugin:webview|";
  GdkDisplay* display = gdk_display_get_default();

  if (name == "plugin:window|get_all_windows") {
    json labels = json::array();
    for (const auto& [label, slot] : windows_) labels.push_back(label);
    return labels;
  }
  if (name == "plugin:webview|get_all_webviews") {
    json views = json::array();
    for (const auto& [label, slot] : views_) views.push_back({{"label", label}, {"windowLabel", slot->window}});
    return views;
  }
  if (name == "plugin:window|available_monitors") {
    json monitors = json::array();
    for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
      monitors.push_back(monitor_record(gdk_display_get_monitor(display, i)));
    return monitors;
  }
  if (name == "plugin:window|primary_monitor") {
    return display ? monitor_record(gdk_display_get_primary_monitor(display)) : json(nullptr);
  }
  if (name == "plugin:window|cursor_position" || name == "plugin:window|monitor_from_point") {
    if (!display) return fail(fmt::format("{}: no display", name));
    int x = 0, y = 0;
    if (name == "plugin:window|monitor_from_point") {
      const auto ax = args.is_object() ? args.find("x") : args.end();
      const auto ay = args.is_object() ? args.find("y") : args.end();
      if (ax == args.end() || ay == args.end() || !ax->is_number() || !ay->is_number())
        return fail(fmt::format("{}: missing numbers `x` and `y`", name));
      return monitor_record(gdk_display_get_monitor_at_point(display, ax->get<int>(), ay->get<int>()));
    }
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail(fmt::format("{}: no pointer", name));
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return place_of(x, y, 1);
  }

  if (name.starts_with(kWebview)) {
    const std::string_view command = name.substr(kWebview.size());
    if (command != "webview_size" && command != "webview_position" && command != "internal_toggle_devtools")
      return std::nullopt;
    ViewSlot* slot = view_slot(label_of(args));
    if (!slot) return view_not_found(label_of(args));
    if (command == "internal_toggle_devtools") {
      // The inspector needs the view's developer extras. It opens (docked to
      // the view) only after its own page has loaded, so whether it is open
      // is kept here rather than asked of it: a second toggle right after the
      // first must close it. Closing it by its own button clears the mark.
      WebKitSettings* settings = webkit_web_view_get_settings(slot->view);
      if (!webkit_settings_get_enable_developer_extras(settings))
        webkit_settings_set_enable_developer_extras(settings, TRUE);
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(slot->view);
      if (!slot->inspector_watched) {
        slot->inspector_watched = true;
        g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer data) {
                           static_cast<ViewSlot*>(data)->inspector_open = false;
                         }),
                         slot);
        // A close asked for while the inspector was still loading does not
        // stop it from showing itself once loaded: it is kept from showing
        // (docked or in its own window) and closed then.
        const auto unless_closed = +[](WebKitWebInspector* self, gpointer data) -> gboolean {
          if (static_cast<ViewSlot*>(data)->inspector_open) return FALSE;
          g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer object) -> gboolean {
            webkit_web_inspector_close(WEBKIT_WEB_INSPECTOR(object));
            return G_SOURCE_REMOVE;
          }, g_object_ref(self), g_object_unref);
          return TRUE;
        };
        g_signal_connect(inspector, "attach", G_CALLBACK(unless_closed), slot);
        g_signal_connect(inspector, "open-window", G_CALLBACK(unless_closed), slot);
      }
      if (slot->inspector_open) {
        slot->inspector_open = false;
        webkit_web_inspector_close(inspector);
      } else {
        slot->inspector_open = true;
        webkit_web_inspector_show(inspector);
      }
      return json(nullptr);
    }
    GtkAllocation area{};
    gtk_widget_get_allocation(GTK_WIDGET(slot->view), &area);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(slot->view));
    return command == "webview_size" ? size_of(area.width, area.height, scale) : place_of(area.x, area.y, scale);
  }

  if (!name.starts_with(kWindow)) return std::nullopt;
  const std::string_view command = name.substr(kWindow.size());
  WindowSlot* slot = window_slot(label_of(args));
  if (!slot) return window_not_found(label_of(args));
  GtkWindow* window = GTK_WINDOW(slot->window);
  GdkWindow* surface = gtk_widget_get_window(slot->window);
  const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState{};
  const int scale = gtk_widget_get_scale_factor(slot->window);

  if (command == "title") {
    const char* title = gtk_window_get_title(window);
    return json(title ? title : "");
  }
  if (command == "is_focused") return json(static_cast<bool>(gtk_window_is_active(window)));
  if (command == "is_maximized") return json(static_cast<bool>(gtk_window_is_maximized(window)));
  if (command == "is_minimized") return json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (command == "is_fullscreen") return json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (command == "is_always_on_top") return json((state & GDK_WINDOW_STATE_ABOVE) != 0);
  if (command == "is_visible") return json(static_cast<bool>(gtk_widget_get_visible(slot->window)));
  if (command == "is_resizable" || command == "is_maximizable")
    return json(static_cast<bool>(gtk_window_get_resizable(window)));
  if (command == "is_minimizable") return json(true);
  if (command == "is_decorated") return json(static_cast<bool>(gtk_window_get_decorated(window)));
  if (command == "is_closable") return json(static_cast<bool>(gtk_window_get_deletable(window)));
  if (command == "is_enabled") return json(static_cast<bool>(gtk_widget_is_sensitive(slot->window)));
  if (command == "scale_factor") return json(scale);
  if (command == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return size_of(width, height, scale);
  }
  if (command == "outer_size" || command == "outer_position") {
    GdkRectangle frame{};
    if (surface) gdk_window_get_frame_extents(surface, &frame);
    return command == "outer_size" ? size_of(frame.width, frame.height, scale) : place_of(frame.x, frame.y, scale);
  }
  if (command == "inner_position") {
    int x = 0, y = 0;
    if (surface) gdk_window_get_origin(surface, &x, &y);
    return place_of(x, y, scale);
  }
  if (command == "current_monitor") {
    return display && surface ? monitor_record(gdk_display_get_monitor_at_window(display, surface)) : json(nullptr);
  }
  if (command == "theme") {
    gboolean dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name",
                 &theme_name, nullptr);
    const GText theme(theme_name);
    const bool dark_name = theme && std::string_view(theme.get()).find("dark") != std::string_view::npos;
    return json(dark || dark_name ? "dark" : "light");
  }
  // Names of the desktop's activity and scene: this desktop has neither.
  if (command == "activity_name" || command == "scene_identifier") return json(nullptr);
  if (command == "internal_toggle_maximize") {
    if (gtk_window_get_resizable(window)) {
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
    }
    return json(nullptr);
  }
  return std::nullopt;
}

}  // namespace orvane::shell::gtk
