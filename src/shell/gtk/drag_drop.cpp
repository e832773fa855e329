// Files dragged onto a view with a bridge become the page's drag events
// ("drag-enter", "drag-over", "drag-drop", "drag-leave", with the paths and
// the pointer position) instead of being handled by the engine, so a drop
// never navigates `main` to the file. Drags inside the page stay the engine's.
#include <fmt/format.h>

#include "shell/gtk/gtk_platform.h"

namespace orvane::shell::gtk {

namespace {

struct DropWatch {
  GtkPlatform* platform;
  WebKitWebView* view;
  bool inside = false;         // an outside file drag is over the view
  bool want_enter = false;     // data asked for, to announce the paths
  bool want_drop = false;      // data asked for, to deliver the drop
  guint leave_timer = 0;       // GTK sends "leave" before "drop": wait a moment
  std::vector<std::string> paths{};
};

bool is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    GText name(gdk_atom_name(GDK_POINTER_TO_ATOM(target->data)));
    if (g_strcmp0(name.get(), "text/uri-list") == 0) return true;
  }
  return false;
}

void send(DropWatch& watch, const char* event, int x, int y, bool with_paths) {
  GtkPlatform::ViewSlot* slot = watch.platform->slot_of(watch.view);
  if (!slot) return;
  StallWatch::Piece piece(watch.platform->stall_watch(), "the file drop's event", slot->label);
  json payload = {{"position", {{"x", x}, {"y", y}}}};
  if (with_paths) payload["paths"] = watch.paths;
  watch.platform->dispatch_event(*slot, event, dump_json(payload));
}

void ask_for_paths(GtkWidget* widget, GdkDragContext* context, guint time) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

void cancel_leave(DropWatch& watch) {
  if (watch.leave_timer) g_source_remove(watch.leave_timer);
  watch.leave_timer = 0;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& watch = *static_cast<DropWatch*>(data);
  if (!is_outside_file_drag(context)) return FALSE;
  cancel_leave(watch);
  if (!watch.inside) {
    watch.inside = true;
    watch.want_enter = true;
    ask_for_paths(widget, context, time);
  } else if (!watch.want_enter) {
    send(watch, "drag-over", x, y, false);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto& watch = *static_cast<DropWatch*>(data);
  if (!watch.inside) return;
  cancel_leave(watch);
  watch.leave_timer = g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        auto& watch = *static_cast<DropWatch*>(data);
        watch.leave_timer = 0;
        watch.inside = false;
        watch.want_enter = false;
        send(watch, "drag-leave", 0, 0, false);
        return G_SOURCE_REMOVE;
      },
      &watch);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& watch = *static_cast<DropWatch*>(data);
  if (!is_outside_file_drag(context)) return FALSE;
  cancel_leave(watch);
  watch.want_drop = true;
  ask_for_paths(widget, context, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
  auto& watch = *static_cast<DropWatch*>(data);
  if (!watch.want_enter && !watch.want_drop) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  watch.paths.clear();
  if (GTextArray uris{gtk_selection_data_get_uris(selection)}) {
    for (gchar** uri = uris.get(); *uri; ++uri)
      if (GText path{g_filename_from_uri(*uri, nullptr, nullptr)}) watch.paths.push_back(text_of(path));
  }
  if (watch.want_enter) {
    watch.want_enter = false;
    send(watch, "drag-enter", x, y, true);
  }
  if (watch.want_drop) {
    watch.want_drop = false;
    watch.inside = false;
    send(watch, "drag-drop", x, y, true);
    gtk_drag_finish(context, TRUE, FALSE, time);
  }
}

}  // namespace

void GtkPlatform::watch_file_drops(WebKitWebView* view) {
  expect_main("watch_file_drops");
  // The view owns its watch; a pending leave timer ends with it.
  gpointer watch = give_callback_data(DropWatch{.platform = this, .view = view});
  g_object_set_data_full(G_OBJECT(view), "orvane-drops", watch, [](gpointer data) {
    auto watch = take_callback_data<DropWatch>(data);
    cancel_leave(*watch);
  });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), watch);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), watch);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), watch);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), watch);
}

}  // namespace orvane::shell::gtk
