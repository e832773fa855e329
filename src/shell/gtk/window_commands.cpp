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

#include "shell/gtk/command_rows.h"
#include "shell/gtk/glib_owners.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/seam.h"

namespace orvane::shell::gtk {
namespace {

// Negative widths and heights become 0 before scaling, so no answer carries a negative size: 800
// by 600 at scale 2 gives 1600 by 1200, and -1 by 600 gives 0 by 1200.
json size_of(int width, int height, int scale) {
  return {{"width", std::max(0, width) * scale}, {"height", std::max(0, height) * scale}};
}

// Unlike sizes, places keep their sign, since a monitor or window can lie left of or above the
// origin: x -1920 at scale 2 gives -3840.
json place_of(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

// A null monitor becomes JSON null, so callers can hand over GDK's lookup result unchecked. GDK
// gives the geometry in logical pixels, hence each record is scaled by its own monitor's factor,
// not by that of a window.
json monitor_record(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK may know no model, and a null C string cannot be made into a JSON string, so that case is
  // answered as an explicit null.
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", size_of(area.width, area.height, scale)},
          {"position", place_of(area.x, area.y, scale)},
          {"scaleFactor", scale}};
}

// The label a command names ("label" in its arguments), the page's own
// window when none is given.
std::string label_of(const json& args) {
  // Arguments that are no object, a missing label and a label that is no string all end at the
  // main window: {"label": 5} is treated like {}. A string that names no window or view is passed
  // on as it is, and the lookup that follows reports it.
  const auto found = args.is_object() ? args.find("label") : args.end();
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string(kMainWindow);
}

// ---- the screen

Result<json> get_all_windows(GtkPlatform& platform, std::string_view, const json&) {
  // Starting from an explicit array makes an empty list answer [] rather than null.
  json labels = json::array();
  for (const auto& [label, slot] : platform.windows()) labels.push_back(label);
  return labels;
}

// Each view is listed with the label of the window it belongs to, as its slot records it.
Result<json> get_all_webviews(GtkPlatform& platform, std::string_view, const json&) {
  json views = json::array();
  for (const auto& [label, slot] : platform.views()) views.push_back({{"label", label}, {"windowLabel", slot->window}});
  return views;
}

Result<json> available_monitors(GtkPlatform&, std::string_view, const json&) {
  GdkDisplay* display = gdk_display_get_default();
  json monitors = json::array();
  // Without a display the loop never runs and the answer is an empty array, not an error.
  for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i)
    monitors.push_back(monitor_record(gdk_display_get_monitor(display, i)));
  return monitors;
}

// No display and no primary monitor give the same answer, null, so the page cannot tell them apart
// and sees no failure.
Result<json> primary_monitor(GtkPlatform&, std::string_view, const json&) {
  GdkDisplay* display = gdk_display_get_default();
  return display ? monitor_record(gdk_display_get_primary_monitor(display)) : json(nullptr);
}

Result<json> monitor_from_point(GtkPlatform&, std::string_view name, const json& args) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail(fmt::format("{}: no display", name));
  const auto ax = args.is_object() ? args.find("x") : args.end();
  const auto ay = args.is_object() ? args.find("y") : args.end();
  // Both coordinates must be present and be numbers. The test for a missing one comes first
  // because the end iterator must not be dereferenced.
  if (ax == args.end() || ay == args.end() || !ax->is_number() || !ay->is_number())
    return fail(fmt::format("{}: missing numbers `x` and `y`", name));
  // Fractions are cut off towards zero, so x 100.7 asks about 100. For a point outside every
  // monitor GDK picks one nearby.
  return monitor_record(gdk_display_get_monitor_at_point(display, ax->get<int>(), ay->get<int>()));
}

Result<json> cursor_position(GtkPlatform&, std::string_view name, const json&) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail(fmt::format("{}: no display", name));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  // A seat can be without a pointer, for instance with only a keyboard attached, so both steps are
  // checked before the position is read.
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail(fmt::format("{}: no pointer", name));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return place_of(x, y, 1);
}

// ---- web views

Result<GtkPlatform::ViewSlot*> view_named(GtkPlatform& platform, const json& args) {
  // The slot stays the platform's own; callers only borrow it. They unwrap the result with TRY, so
  // an unknown label ends the command with the not-found failure before any widget is touched.
  GtkPlatform::ViewSlot* slot = platform.view_slot(label_of(args));
  if (!slot) return view_not_found(label_of(args));
  return slot;
}

Result<json> webview_size(GtkPlatform& platform, std::string_view, const json& args) {
  const GtkPlatform::ViewSlot* slot = TRY(view_named(platform, args));
  GtkAllocation area{};
  gtk_widget_get_allocation(GTK_WIDGET(slot->view), &area);
  return size_of(area.width, area.height, gtk_widget_get_scale_factor(GTK_WIDGET(slot->view)));
}

// The allocation's origin is measured inside the window, not on the screen, so moving the window
// does not change this answer.
Result<json> webview_position(GtkPlatform& platform, std::string_view, const json& args) {
  const GtkPlatform::ViewSlot* slot = TRY(view_named(platform, args));
  GtkAllocation area{};
  gtk_widget_get_allocation(GTK_WIDGET(slot->view), &area);
  return place_of(area.x, area.y, gtk_widget_get_scale_factor(GTK_WIDGET(slot->view)));
}

// A close asked for while the inspector was still loading does not stop it
// from showing itself once loaded: it is kept from showing (docked or in its
// own window) and closed then. Closing it by its own button clears the mark.
void watch_inspector(GtkPlatform::ViewSlot& slot, WebKitWebInspector* inspector) {
  // The handlers are connected once per slot; without this mark each toggle would add another set.
  // They keep the slot's bare address, so the slot must neither move nor go away while the
  // inspector can still emit signals.
  if (slot.inspector_watched) return;
  slot.inspector_watched = true;
  g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer data) {
                     static_cast<GtkPlatform::ViewSlot*>(data)->inspector_open = false;
                   }),
                   &slot);
  // Returning TRUE tells WebKit the request was handled, which keeps the inspector from showing;
  // FALSE lets it dock or open its window as usual.
  const auto unless_closed = +[](WebKitWebInspector* self, gpointer data) -> gboolean {
    if (static_cast<GtkPlatform::ViewSlot*>(data)->inspector_open) return FALSE;
    // The close waits for the main loop, so it runs after this signal has returned. The extra
    // reference keeps the inspector alive until then and is dropped with the source, which runs
    // only once.
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer object) -> gboolean {
      webkit_web_inspector_close(WEBKIT_WEB_INSPECTOR(object));
      return G_SOURCE_REMOVE;
    }, g_object_ref(self), g_object_unref);
    return TRUE;
  };
  g_signal_connect(inspector, "attach", G_CALLBACK(unless_closed), &slot);
  g_signal_connect(inspector, "open-window", G_CALLBACK(unless_closed), &slot);
}

// The inspector needs the view's developer extras. It opens (docked to the
// view) only after its own page has loaded, so whether it is open is kept
// here rather than asked of it: a second toggle right after the first must
// close it.
Result<json> internal_toggle_devtools(GtkPlatform& platform, std::string_view, const json& args) {
  GtkPlatform::ViewSlot* slot = TRY(view_named(platform, args));
  WebKitSettings* settings = webkit_web_view_get_settings(slot->view);
  if (!webkit_settings_get_enable_developer_extras(settings))
    webkit_settings_set_enable_developer_extras(settings, TRUE);
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(slot->view);
  // The handlers must be in place before the first show, or its "attach" could pass without the
  // check.
  watch_inspector(*slot, inspector);
  if (slot->inspector_open) {
    // The mark is cleared before the close, so an "attach" that comes later is refused. Toggling
    // twice quickly sets it true, then false; when the inspector's page has loaded, the handler
    // reads false, blocks the showing and queues a close.
    slot->inspector_open = false;
    webkit_web_inspector_close(inspector);
  } else {
    // Set before the show, because the "attach" and "open-window" handlers read the mark and would
    // turn away an inspector not yet marked open.
    slot->inspector_open = true;
    webkit_web_inspector_show(inspector);
  }
  return json(nullptr);
}

// ---- one window, the page's own when no label is given

// The window a command names, as its answers need it.
struct Window {
  GtkWidget* widget = nullptr;
  GtkWindow* window = nullptr;
  GdkWindow* surface = nullptr;  // null until shown
  // Stays empty without a surface, so the answers read from it are then false.
  GdkWindowState state{};
  int scale = 1;
};

// Gathers borrowed pointers and a snapshot of state and scale for one command; it is taken anew
// each time and not meant to be kept.
Result<Window> window_named(GtkPlatform& platform, const json& args) {
  GtkPlatform::WindowSlot* slot = platform.window_slot(label_of(args));
  if (!slot) return window_not_found(label_of(args));
  Window window{.widget = slot->window, .window = GTK_WINDOW(slot->window)};
  window.surface = gtk_widget_get_window(slot->window);
  window.state = window.surface ? gdk_window_get_state(window.surface) : GdkWindowState{};
  window.scale = gtk_widget_get_scale_factor(slot->window);
  return window;
}

// A row answered from the named window alone.
template <json (*read)(const Window&)>
Result<json> of_window(GtkPlatform& platform, std::string_view, const json& args) {
  // The reader is a template argument, so each instance is a plain function with the signature the
  // table needs. An unknown label returns its failure here, and readers can count on a window that
  // exists.
  return read(TRY(window_named(platform, args)));
}

// GTK gives null for a window without a title; the page then gets an empty string.
json title(const Window& w) {
  const char* text = gtk_window_get_title(w.window);
  return json(text ? text : "");
}
// GTK's gboolean is an int, so without the cast the page would get 1 or 0 instead of true or
// false. The readers below cast for the same reason.
json is_focused(const Window& w) { return static_cast<bool>(gtk_window_is_active(w.window)); }
json is_maximized(const Window& w) { return static_cast<bool>(gtk_window_is_maximized(w.window)); }
json is_minimized(const Window& w) { return (w.state & GDK_WINDOW_STATE_ICONIFIED) != 0; }
json is_fullscreen(const Window& w) { return (w.state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
json is_always_on_top(const Window& w) { return (w.state & GDK_WINDOW_STATE_ABOVE) != 0; }
json is_visible(const Window& w) { return static_cast<bool>(gtk_widget_get_visible(w.widget)); }
json is_resizable(const Window& w) { return static_cast<bool>(gtk_window_get_resizable(w.window)); }
json is_minimizable(const Window&) { return true; }
json is_decorated(const Window& w) { return static_cast<bool>(gtk_window_get_decorated(w.window)); }
json is_closable(const Window& w) { return static_cast<bool>(gtk_window_get_deletable(w.window)); }
json is_enabled(const Window& w) { return static_cast<bool>(gtk_widget_is_sensitive(w.widget)); }
json scale_factor(const Window& w) { return w.scale; }
// Names of the desktop's activity and scene: this desktop has neither.
json no_name(const Window&) { return nullptr; }

// Needs no surface, so it answers before the window is shown too, when outer_size still gives
// zeros.
json inner_size(const Window& w) {
  int width = 0, height = 0;
  gtk_window_get_size(w.window, &width, &height);
  return size_of(width, height, w.scale);
}

// The extents include the title bar and borders the window manager adds. Without a surface the
// rectangle stays all zeros, which makes the outer size 0 by 0 and the outer position 0, 0.
GdkRectangle frame_of(const Window& w) {
  GdkRectangle frame{};
  if (w.surface) gdk_window_get_frame_extents(w.surface, &frame);
  return frame;
}
json outer_size(const Window& w) {
  const GdkRectangle frame = frame_of(w);
  return size_of(frame.width, frame.height, w.scale);
}
json outer_position(const Window& w) {
  const GdkRectangle frame = frame_of(w);
  return place_of(frame.x, frame.y, w.scale);
}

// This is the corner of the window's own area, inside any frame. With a frame at y 100 and a title
// bar 30 high, it gives 260 at scale 2 where outer_position gives 200.
json inner_position(const Window& w) {
  int x = 0, y = 0;
  if (w.surface) gdk_window_get_origin(w.surface, &x, &y);
  return place_of(x, y, w.scale);
}

json current_monitor(const Window& w) {
  GdkDisplay* display = gdk_display_get_default();
  return display && w.surface ? monitor_record(gdk_display_get_monitor_at_window(display, w.surface)) : json(nullptr);
}

// Either sign is enough: the dark preference, or a theme name containing "dark", such as
// "Adwaita-dark". Both are settings of the whole program, so the named window makes no difference
// beyond having to exist.
json theme(const Window&) {
  gboolean dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name", &theme_name,
               nullptr);
  // g_object_get hands over a copy of the name, which this owner frees. The name may be null, so
  // it is tested before a string view is made from it.
  const GText name(theme_name);
  const bool dark_name = name && std::string_view(name.get()).find("dark") != std::string_view::npos;
  return json(dark || dark_name ? "dark" : "light");
}

// A window of fixed size is left as it is, and the answer is null either way, so the page must ask
// is_maximized for the outcome.
json internal_toggle_maximize(const Window& w) {
  if (gtk_window_get_resizable(w.window)) {
    if (gtk_window_is_maximized(w.window))
      gtk_window_unmaximize(w.window);
    else
      gtk_window_maximize(w.window);
  }
  return nullptr;
}

// Each row gives a command's group, its name and the function that answers it, sorted by group and
// name. is_maximizable shares the reader of is_resizable, which matches the condition
// internal_toggle_maximize checks.
constexpr PlatformRow rows[] = {
    {"webview", "get_all_webviews", get_all_webviews},
    {"webview", "internal_toggle_devtools", internal_toggle_devtools},
    {"webview", "webview_position", webview_position},
    {"webview", "webview_size", webview_size},
    {"window", "activity_name", of_window<no_name>},
    {"window", "available_monitors", available_monitors},
    {"window", "current_monitor", of_window<current_monitor>},
    {"window", "cursor_position", cursor_position},
    {"window", "get_all_windows", get_all_windows},
    {"window", "inner_position", of_window<inner_position>},
    {"window", "inner_size", of_window<inner_size>},
    {"window", "internal_toggle_maximize", of_window<internal_toggle_maximize>},
    {"window", "is_always_on_top", of_window<is_always_on_top>},
    {"window", "is_closable", of_window<is_closable>},
    {"window", "is_decorated", of_window<is_decorated>},
    {"window", "is_enabled", of_window<is_enabled>},
    {"window", "is_focused", of_window<is_focused>},
    {"window", "is_fullscreen", of_window<is_fullscreen>},
    {"window", "is_maximizable", of_window<is_resizable>},
    {"window", "is_maximized", of_window<is_maximized>},
    {"window", "is_minimizable", of_window<is_minimizable>},
    {"window", "is_minimized", of_window<is_minimized>},
    {"window", "is_resizable", of_window<is_resizable>},
    {"window", "is_visible", of_window<is_visible>},
    {"window", "monitor_from_point", monitor_from_point},
    {"window", "outer_position", of_window<outer_position>},
    {"window", "outer_size", of_window<outer_size>},
    {"window", "primary_monitor", primary_monitor},
    {"window", "scale_factor", of_window<scale_factor>},
    {"window", "scene_identifier", of_window<no_name>},
    {"window", "theme", of_window<theme>},
    {"window", "title", of_window<title>},
};

}  // namespace

// The span points into the static table, so it stays valid for the whole run and callers need not
// copy the rows.
std::span<const PlatformRow> window_command_rows() { return rows; }

}  // namespace orvane::shell::gtk
