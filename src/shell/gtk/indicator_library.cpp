#include "shell/gtk/indicator_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

#include <string>

namespace orvane::shell::gtk {
namespace {

// The soname of the runtime package the development package builds against.
constexpr const char* kLibrary = "libayatana-appindicator3.so.1";

std::string load_error(std::string_view cause) {
  return fmt::format("the status area's library could not be loaded: {}", cause);
}

template <typename Function>
Status find(void* handle, const char* symbol, Function& slot) {
  void* address = dlsym(handle, symbol);
  if (!address) return fail(load_error(fmt::format("{} has no {}", kLibrary, symbol)));
  slot = reinterpret_cast<Function>(address);
  return {};
}

Result<IndicatorLibrary> open_library() {
  // Never closed: indicators made from it live as long as the program.
  void* handle = dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* cause = dlerror();
    return fail(load_error(cause ? cause : kLibrary));
  }
  IndicatorLibrary library;
  TRY_STATUS(find(handle, "app_indicator_new", library.make));
  TRY_STATUS(find(handle, "app_indicator_set_status", library.set_status));
  TRY_STATUS(find(handle, "app_indicator_set_icon_full", library.set_icon_full));
  TRY_STATUS(find(handle, "app_indicator_set_menu", library.set_menu));
  TRY_STATUS(find(handle, "app_indicator_set_title", library.set_title));
  return library;
}

}  // namespace

const Result<IndicatorLibrary>& indicator_library() {
  static const Result<IndicatorLibrary> library = open_library();
  return library;
}

}  // namespace orvane::shell::gtk
