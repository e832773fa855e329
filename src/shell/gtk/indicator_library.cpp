/*
 * Looks up the tray functions by name at run time and hands them out as a table of pointers, which
 * `open_library` fills and callers reach through `indicator_library`.
 */
#include "shell/gtk/indicator_library.h"

#include <string>

#include "util/dynamic_library.h"

namespace orvane::shell::gtk {
namespace {

// The soname of the runtime package the development package builds against.
constexpr const char* kLibrary = "libayatana-appindicator3.so.1";

// One missing function fails the whole, so callers never receive a partly filled table.
Result<IndicatorLibrary> open_library() {
  const dynamic_library::Library opened = TRY(dynamic_library::open(kLibrary));
  IndicatorLibrary library;
  TRY_STATUS(opened.find("app_indicator_new", library.make));
  TRY_STATUS(opened.find("app_indicator_set_status", library.set_status));
  TRY_STATUS(opened.find("app_indicator_set_icon_full", library.set_icon_full));
  TRY_STATUS(opened.find("app_indicator_set_menu", library.set_menu));
  TRY_STATUS(opened.find("app_indicator_set_title", library.set_title));
  return library;
}

}  // namespace

const Result<IndicatorLibrary>& indicator_library() {
  return dynamic_library::open_once<open_library>("the status area's library could not be loaded");
}

}  // namespace orvane::shell::gtk
