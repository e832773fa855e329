// The folders "plugin:path|resolve_directory" names, by this shell's names
// for them: the desktop's own (from the XDG settings GLib reads) and the
// program's (its data folder, and its identifier's folders for settings and
// caches).
#include <fmt/format.h>
#include <glib.h>

#include <array>
#include <utility>

#include "shell/gtk/gtk_platform.h"

namespace orvane::shell::gtk {

// Names match exactly, case included, so "Desktop" ends as unknown. The path is only named here:
// nothing checks that the folder exists or creates it.
Result<std::filesystem::path> GtkPlatform::base_directory(std::string_view directory) const {
  static constexpr std::array<std::pair<std::string_view, GUserDirectory>, 8> kSpecial{{
      {"desktop", G_USER_DIRECTORY_DESKTOP},
      {"document", G_USER_DIRECTORY_DOCUMENTS},
      {"download", G_USER_DIRECTORY_DOWNLOAD},
      {"audio", G_USER_DIRECTORY_MUSIC},
      {"picture", G_USER_DIRECTORY_PICTURES},
      {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
      {"template", G_USER_DIRECTORY_TEMPLATES},
      {"video", G_USER_DIRECTORY_VIDEOS},
  }};
  for (const auto& [known, which] : kSpecial) {
    if (directory != known) continue;
    const char* folder = g_get_user_special_dir(which);
    // GLib returns null for a folder the desktop has not set, and building a path from null is
    // undefined, so this check comes first.
    if (folder == nullptr) return fail(fmt::format("no {} folder is set on this desktop", directory));
    return std::filesystem::path(folder);
  }
  // Has to be a relative name: operator/ drops its left side when the right one is absolute. With
  // "/home/u/.config" and "a.b", "appConfig" gives "/home/u/.config/a.b".
  const std::filesystem::path identifier = launch_.context.identifier;
  if (directory == "home") return std::filesystem::path(g_get_home_dir());
  if (directory == "cache") return std::filesystem::path(g_get_user_cache_dir());
  if (directory == "config") return std::filesystem::path(g_get_user_config_dir());
  if (directory == "data" || directory == "localData") return std::filesystem::path(g_get_user_data_dir());
  if (directory == "temp") return std::filesystem::path(g_get_tmp_dir());
  // GLib falls back to the user's cache folder when XDG_RUNTIME_DIR is unset.
  if (directory == "runtime") return std::filesystem::path(g_get_user_runtime_dir());
  // Taken from the launch settings, not joined from "data" and the identifier as the next two are,
  // so it need not lie under "data".
  if (directory == "appData" || directory == "appLocalData") return launch_.data_folder;
  if (directory == "appConfig") return std::filesystem::path(g_get_user_config_dir()) / identifier;
  if (directory == "appCache") return std::filesystem::path(g_get_user_cache_dir()) / identifier;
  return fail(fmt::format("unknown directory \"{}\"", directory));
}

}  // namespace orvane::shell::gtk
