// Binds the entries of the libraries loaded on first use (lazy_entries.S,
// cmake/02-lazy-libraries.cmake) to the libraries' own functions.

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace {

struct LazySymbol {
  unsigned library;  // an index into kLibraries
  const char* name;
};

#include "lazy_table.inc"

constexpr std::size_t kLibraryCount = std::size(kLibraries);

// The libraries opened so far, by index. Like the dynamic loader's own tables
// this lives as long as the process: a library once opened stays open.
struct OpenLibraries {
  std::mutex lock;
  std::array<void*, kLibraryCount> handles{};
};

OpenLibraries& open_libraries() {
  static OpenLibraries libraries;
  return libraries;
}

// A library that is installed with the program but cannot be loaded leaves
// nothing to fall back on: say which and stop, as the loader does at start
// when a linked library is missing.
[[noreturn]] void cannot_load(const char* library, const char* what, const char* detail) {
  std::string text = std::string("orvane: cannot load ") + what + " from " + library + ": " +
                     (detail != nullptr ? detail : "unknown error") + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
  ::_exit(127);
}

void* library_handle(unsigned index) {
  OpenLibraries& libraries = open_libraries();
  const std::lock_guard hold(libraries.lock);
  void*& handle = libraries.handles[index];
  if (handle == nullptr) {
    handle = ::dlopen(kLibraries[index], RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) cannot_load(kLibraries[index], "the library", ::dlerror());
  }
  return handle;
}

}  // namespace

extern "C" {

// One slot per entry, in lazy_entries.S: first its binder, then the function.
extern void* orvane_lazy_slots[];

// Called by an entry's binder on its first call. Two threads may both get
// here for one entry; both find the same address.
void* orvane_lazy_resolve(std::uintptr_t index) noexcept {
  const LazySymbol& symbol = kSymbols[index];
  void* const handle = library_handle(symbol.library);
  // Looked up in the library and its own dependencies only, never in the
  // executable, whose entry of the same name this is.
  void* const address = ::dlsym(handle, symbol.name);
  if (address == nullptr) cannot_load(kLibraries[symbol.library], symbol.name, ::dlerror());
  __atomic_store_n(&orvane_lazy_slots[index], address, __ATOMIC_RELEASE);
  return address;
}

}  // extern "C"
