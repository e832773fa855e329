// A library opened at run time rather than linked, for one that only some
// runs need: every linked library is loaded and bound before main runs.
#pragma once

#include <string>

#include "util/result.h"

namespace orvane::dynamic_library {

// Opens `soname` for the rest of the run (never closed: what it made may live
// as long as the program). Error: the loader's own text.
Result<void*> open(const char* soname);

// `symbol`'s address in `handle`. Error: "{soname} has no {symbol}".
Result<void*> address(void* handle, const char* soname, const char* symbol);

// Sets `slot`, a function pointer, to `symbol` of `handle`.
template <typename Function>
Status find(void* handle, const char* soname, const char* symbol, Function& slot) {
  slot = reinterpret_cast<Function>(TRY(address(handle, soname, symbol)));
  return {};
}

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
