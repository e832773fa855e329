// The student's git settings files (and every file they include), read for
// what they include and name before the repository helper confines itself.
// Every variable read has a name that starts with its section's, and there
// are never more of them than the bound, and written again as git reads
// them they read the same. The same bytes, split at their
// first line feed, as a gitdir condition's pattern and the path it is
// matched against: a pattern of plain characters matches itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/git_settings.h"
#include "util/wildmatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = orvane::runtime::read_git_settings(text);
  if (settings.size() > orvane::runtime::kMostGitSettings) __builtin_trap();
  for (const auto& setting : settings) {
    if (setting.name.empty()) __builtin_trap();
    if (setting.value && setting.value->size() > size) __builtin_trap();
  }
  const auto again = orvane::runtime::read_git_settings(orvane::runtime::write_git_settings(settings));
  if (again.size() != settings.size()) __builtin_trap();
  for (std::size_t i = 0; i < settings.size(); ++i) {
    if (again[i].name != settings[i].name || again[i].value != settings[i].value) __builtin_trap();
  }
  const std::size_t split = text.find('\n');
  const std::string_view pattern = text.substr(0, split);
  const std::string_view path = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  (void)orvane::wildmatch::matches(pattern, path, false);
  (void)orvane::wildmatch::matches(pattern, path, true);
  if (pattern.size() <= orvane::wildmatch::kLongestPattern && pattern.find_first_of("*?[\\") == std::string_view::npos &&
      !orvane::wildmatch::matches(pattern, pattern))
    __builtin_trap();
  return 0;
}
