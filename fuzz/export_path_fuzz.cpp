// Tree paths of a backup (a tree may come from the team remote) through the
// check that decides whether the export writes them. An allowed path must
// stay below the export folder however it is joined.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "gitsync/gitsync.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  if (!orvane::gitsync::export_path_allowed(path)) return 0;
  const std::filesystem::path joined = (std::filesystem::path("/export") / path).lexically_normal();
  const std::filesystem::path relative = joined.lexically_relative("/export");
  if (path.empty() || relative.empty() || *relative.begin() == ".." || *relative.begin() == ".") __builtin_trap();
  return 0;
}
