#include "deploy/app.h"

#include "activity/package_json.h"
#include "util/json.h"

namespace orvane::deploy {

bool is_app(const std::filesystem::path& folder) {
  // Bounded and reached below the folder: what one status poll reads stays
  // small, and a link leading out reads as no app.
  const auto manifest = activity::read_package_json(folder);
  if (!manifest || !*manifest) return false;
  const json* scripts = member(**manifest, "scripts");
  return scripts && scripts->is_object() && string_member(*scripts, "build") != nullptr;
}

}  // namespace orvane::deploy
