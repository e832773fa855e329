// A library opened at run time rather than linked, for one that only some
// runs need: every linked library is loaded and bound before main runs.
#pragma once

#include <string>

#include "util/result.h"

namespace orvane::dynamic_library {

// A library opened for the rest of the run (never closed: what it made may
// live as long as the program).
struct Library {
  void* handle = nullptr;
  const char* soname = nullptr;

  // Sets `slot`, a function pointer, to `symbol`'s address.
  // Error: "{soname} has no {symbol}".
  template <typename Function>
  Status find(const char* symbol, Function& slot) const {
    slot = reinterpret_cast<Function>(TRY(address(symbol)));
    return {};
  }
  Result<void*> address(const char* symbol) const;
};

// Opens `soname`. Error: the loader's own text.
Result<Library> open(const char* soname);

// The table `Open` makes, made once on whichever thread asks first and kept
// for the rest of the run (thread-safe). A failure reads
// "{failure}: {cause}".
template <auto Open>
const auto& open_once(const char* failure) {
  using Table = decltype(Open());
  static const Table table = [failure] {
    Table opened = Open();
    if (!opened) return Table(fail(std::string(failure) + ": " + opened.error()));
    return opened;
  }();
  return table;
}

}  // namespace orvane::dynamic_library
