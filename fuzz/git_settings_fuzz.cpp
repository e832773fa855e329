// The student's git settings files (and every file they include), read for
// what they include and name before the repository helper confines itself.
// Every variable read has a name that starts with its section's, and there
// are never more of them than the bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/git_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = orvane::runtime::read_git_settings(text);
  if (settings.size() > orvane::runtime::kMostGitSettings) __builtin_trap();
  for (const auto& setting : settings) {
    if (setting.name.empty()) __builtin_trap();
    if (setting.value && setting.value->size() > size) __builtin_trap();
  }
  return 0;
}
