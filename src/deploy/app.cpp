#include "deploy/app.h"

#include <sys/stat.h>

#include "util/files.h"
#include "util/json.h"

namespace orvane::deploy {

namespace {

// Far beyond any package.json a project has; bounds what one status poll
// may read into memory.
constexpr off_t kManifestLimit = 16 << 20;

}  // namespace

bool is_app(const std::filesystem::path& folder) {
  const auto manifest_path = folder / "package.json";
  struct stat info {};
  if (::stat(manifest_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kManifestLimit) {
    return false;
  }
  auto text = files::read_file(manifest_path);
  if (!text) return false;
  auto manifest = parse_json(*text);  // refuses text that is not UTF-8
  if (!manifest || !manifest->is_object()) return false;
  const json* scripts = member(*manifest, "scripts");
  return scripts && scripts->is_object() && string_member(*scripts, "build") != nullptr;
}

}  // namespace orvane::deploy
