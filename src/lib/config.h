// The application's generated configuration: every value the web-view shell
// needs about the program, fixed at build time and compiled in. Nothing in the
// program changes these values at run time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/records.h"

namespace orvane::lib {

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct PackageInfo {
  std::string_view name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  // Base64 of the minisign public-key file text (comment line and key line).
  std::string public_key;
  std::string_view windows_install_mode;
};

struct AppConfig {
  std::string_view product_name;
  std::string_view version_text;
  Version version;
  std::string_view identifier;
  PackageInfo package;
  // The one window, `main`. The shell does not create it at start: the
  // set-up hook builds it from this entry.
  std::vector<shell::WindowEntry> windows;
  std::vector<std::string_view> deep_link_schemes;
  UpdaterSettings updater;
  // During development the page comes from Vite's server; a release embeds
  // the UI build's output folder.
  std::string_view dev_url;
  std::string_view frontend_dist;
};

// The generated configuration. Built once, on first use; never fails.
const AppConfig& app_config();

// The window entry labelled `main`.
const shell::WindowEntry& main_window();

// The generated application context handed to the shell: this configuration,
// the embedded UI files and the window's command permissions.
shell::AppContext app_context();

// The text of the minisign public-key file against which update packages are
// verified (the configured base64 value, decoded).
std::string update_public_key_file();

}  // namespace orvane::lib
