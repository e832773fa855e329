// An update package (a verified download, still read as hostile) through the
// reader and the checks the install runs, with a sink that keeps nothing and
// bounds small enough that no input takes long.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string running = orvane::update::running_program_head().value_or("");
  const orvane::update::PackageLimits limits{.unpacked_bytes = 1 << 20, .entries = 64};
  auto index = orvane::update::read_package(std::string_view(reinterpret_cast<const char*>(data), size), limits, {});
  if (index) (void)orvane::update::check_package(*index, running);
  return 0;
}
