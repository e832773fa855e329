// The status-area indicator library, opened the first time a tray is made.
// Linked, it and the libraries it pulls in would be loaded and bound before
// every start of the window, which most runs pay for without making a tray.
#pragma once

#include <libayatana-appindicator/app-indicator.h>

#include "util/result.h"

namespace orvane::shell::gtk {

// The library's functions that the tray commands call.
struct IndicatorLibrary {
  AppIndicator* (*make)(const gchar* id, const gchar* icon_name, AppIndicatorCategory category) = nullptr;
  void (*set_status)(AppIndicator* indicator, AppIndicatorStatus status) = nullptr;
  void (*set_icon_full)(AppIndicator* indicator, const gchar* icon_name, const gchar* icon_desc) = nullptr;
  void (*set_menu)(AppIndicator* indicator, GtkMenu* menu) = nullptr;
  void (*set_title)(AppIndicator* indicator, const gchar* title) = nullptr;
};

// Opens the library once and keeps it for the rest of the run. Main thread.
// Error: "the status area's library could not be loaded: {cause}".
const Result<IndicatorLibrary>& indicator_library();

}  // namespace orvane::shell::gtk
