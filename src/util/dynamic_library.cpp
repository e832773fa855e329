/*
 * Opens shared libraries through the system's loader and looks up their symbols, turning null
 * answers into errors.
 */
#include "util/dynamic_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace orvane::dynamic_library {

Result<Library> open(const char* soname) {
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* cause = dlerror();
    return fail(cause ? cause : soname);
  }
  return Library{.handle = handle, .soname = soname};
}

Result<void*> Library::address(const char* symbol) const {
  void* found = dlsym(handle, symbol);
  if (!found) return fail(fmt::format("{} has no {}", soname, symbol));
  return found;
}

}  // namespace orvane::dynamic_library
