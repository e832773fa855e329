/*
 * Chooses the data folder and the workspace by falling through the environment, the home folder
 * and the temporary folder, and tests paths and ids. Both choices share the two helpers, which
 * turn failures into a fallback, so there is always an answer. is_inside_workspace asks
 * default_workspace again each time, so the guard follows a changed variable.
 */
#include "runtime/paths.h"

#include <system_error>

#include "util/env.h"
#include "util/files.h"
#include "util/utf8.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDataFolderName = "com.orvane.build";

// The user's home folder when one is known.
std::optional<fs::path> home_folder() {
  auto home = files::home_dir();
  // An empty home would make the paths built on it relative to the current folder.
  if (!home || home->empty()) return std::nullopt;
  return *home;
}

fs::path temporary_folder() {
  std::error_code error;
  fs::path folder = fs::temp_directory_path(error);
  return error ? fs::path("/tmp") : folder;
}

}  // namespace

std::string display(const fs::path& path) { return utf8::decode_lossy(path.native()); }

fs::path data_dir() {
  if (auto value = env::text("ORVANE_DATA_DIR")) return fs::path(*value);
  // The base directory specification says a relative value is to be ignored.
  if (auto xdg = env::text("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / kDataFolderName;
  }
  if (auto home = home_folder()) return *home / ".local" / "share" / kDataFolderName;
  return temporary_folder() / kDataFolderName;
}

fs::path default_workspace() {
  if (auto value = env::text("ORVANE_WORKSPACE")) return fs::path(*value);
  fs::path base = home_folder().value_or(temporary_folder());
  return base / "Orvane" / "workspace";
}

bool is_inside_workspace(const fs::path& path) {
  std::error_code error;
  if (path.empty()) return false;
  fs::path canonical_path = fs::canonical(path, error);
  if (error) return false;
  fs::path workspace = default_workspace();
  if (workspace.empty()) return false;
  fs::path canonical_workspace = fs::canonical(workspace, error);
  if (error) return false;
  // Part by part, /h/Orvane/workspace2/x fails at "workspace2", though as a string it begins with
  // /h/Orvane/workspace.
  auto inside = canonical_path.begin();
  for (const fs::path& part : canonical_workspace) {
    if (inside == canonical_path.end() || *inside != part) return false;
    ++inside;
  }
  return true;
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    // Without "." and "/" an id cannot be ".." or name more than one folder.
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace orvane::runtime
