// Whether a GPU draws the web views. Without one, WebKit's composited mode
// draws every frame of the window with Mesa's software renderer, layer by
// layer, and a still window with a caret or a small animation kept a core
// busy; the views then draw without compositing, straight into the window.
#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "shell/gtk/gtk_platform.h"

namespace orvane::shell::gtk {

namespace {

// Mesa's reading of a yes/no variable.
bool says_yes(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return false;
  for (const char* yes : {"1", "true", "yes", "y"})
    if (strcasecmp(value, yes) == 0) return true;
  return false;
}

bool software_driver() {
  const char* driver = std::getenv("GALLIUM_DRIVER");
  if (!driver) return false;
  std::string_view name(driver);
  return name == "llvmpipe" || name == "softpipe" || name == "swr";
}

// A render node is what a GPU's driver gives the programs of a session.
bool has_render_node() {
  std::error_code error;
  std::filesystem::directory_iterator entry("/dev/dri", error), end;
  for (; !error && entry != end; entry.increment(error))
    if (entry->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace

bool gpu_draws() { return !says_yes("LIBGL_ALWAYS_SOFTWARE") && !software_driver() && has_render_node(); }

}  // namespace orvane::shell::gtk
