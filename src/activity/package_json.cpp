/*
 * Loads a package.json through a bounded read and looks up scripts in the result; a failed read is
 * an error, unusable content just nullopt.
 */
#include "activity/package_json.h"

#include "util/inside.h"

namespace orvane::activity {

Result<std::optional<json>> read_package_json(const std::filesystem::path& activity,
                                              const std::filesystem::path& below) {
  const auto text = TRY(inside::read(activity, below / "package.json", kPackageJsonBytes));
  if (!text) return std::optional<json>();
  auto manifest = parse_json(*text);
  // Text such as `[]` parses but is dropped here.
  if (!manifest || !manifest->is_object()) return std::optional<json>();
  return std::optional(std::move(*manifest));
}

bool has_script(const json& manifest, std::string_view name) {
  const auto scripts = manifest.find("scripts");
  if (scripts == manifest.end() || !scripts->is_object()) return false;
  const auto script = scripts->find(name);
  // With `{"scripts": {"dev": 3}}`, "dev" counts as absent.
  return script != scripts->end() && script->is_string();
}

}  // namespace orvane::activity
