#include "devserver/install.h"

#include <sys/stat.h>

namespace orvane::devserver {

std::optional<unsigned __int128> mtime(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<unsigned __int128>(info.st_mtim.tv_sec) * 1000 +
         static_cast<unsigned __int128>(info.st_mtim.tv_nsec / 1'000'000);
}

bool needs_install(const std::filesystem::path& dir) {
  const auto installed = mtime(dir / "node_modules" / ".package-lock.json");
  if (!installed) return true;
  for (const char* manifest : {"package.json", "package-lock.json"}) {
    const auto changed = mtime(dir / manifest);
    if (changed && *changed > *installed) return true;
  }
  return false;
}

}  // namespace orvane::devserver
