/*
 * Assembles the program's fixed settings in one static record and derives from it what the shell
 * is given. make_config fills the record on the first call of app_config; main_window and
 * app_context then read that same record. app_context copies settings into the shell's context and
 * adds two callbacks, one that looks up embedded page files and one that decides whether a call
 * site may run a command.
 */
#include "lib/config.h"

#include "home/server.h"
#include "lib/assets.h"
#include "lib/permissions.h"
#include "lib/update_key.h"  // generated from keys/update.pub
#include "orvane_version.h"     // generated from project(VERSION)
#include "util/base64.h"

namespace orvane::lib {
namespace {

AppConfig make_config() {
  AppConfig config;
  config.product_name = "Orvane";
  config.version_text = kVersionText;
  config.version = Version{kVersionMajor, kVersionMinor, kVersionPatch};
  config.identifier = "com.orvane.build";
  config.package = PackageInfo{
      .name = "Orvane",
      .version = kVersionText,
      .authors = "",
      .description = "Orvane \u2014 classroom desktop dev environment (spike)",
      .package_name = "orvane-build",
  };
  config.windows.push_back(shell::WindowEntry{
      .label = "main",
      .url = "index.html",
      .title = "Orvane",
      .width = 1100,
      .height = 720,
      .min_width = 720,
      .min_height = 480,
      .create_at_start = false,
      .light_appearance = true,
  });
  config.deep_link_schemes = {"orvane"};
  config.updater.endpoints = {std::string(home::builtin_class_server) + "/downloads/latest.json"};
  // Encodes the same constant that update_public_key_file returns as plain text, so the two forms
  // cannot drift apart.
  config.updater.public_key = base64::encode(generated::update_public_key_file);
  config.updater.windows_install_mode = "passive";
  config.dev_url = "http://localhost:1420/";
  config.frontend_dist = "../dist";
  return config;
}

}  // namespace

const AppConfig& app_config() {
  static const AppConfig config = make_config();
  return config;
}

// Relies on make_config pushing the `main` entry first; front() on an empty list would be
// undefined behaviour.
const shell::WindowEntry& main_window() { return app_config().windows.front(); }

shell::AppContext app_context() {
  const AppConfig& config = app_config();
  shell::AppContext context;
  context.product_name = config.product_name;
  context.version = config.version_text;
  context.identifier = config.identifier;
  context.windows = config.windows;
  context.deep_link_schemes.assign(config.deep_link_schemes.begin(), config.deep_link_schemes.end());
  context.update_endpoints = config.updater.endpoints;
  context.update_pubkey = config.updater.public_key;
  // The path of the entry found, not the requested one, selects the body and the content type. A
  // miss in either lookup gives nullopt.
  context.asset = [](std::string_view path) -> std::optional<shell::Asset> {
    const assets::Asset* asset = assets::find(path);
    if (!asset) return std::nullopt;
    auto body = assets::served(asset->path);
    if (!body) return std::nullopt;
    return shell::Asset{std::string(assets::content_type(asset->path)), std::move(*body)};
  };
  context.permit = [](const shell::CallSite& site, std::string_view command) -> Status {
    permissions::Caller caller{
        .local = site.local, .url = site.url, .window = site.window, .web_view = site.webview};
    auto decision = permissions::decide(command, caller);
    // Only the refused route becomes an error; any other route counts as permission here.
    if (decision.route == permissions::Route::refused) return fail(decision.error);
    return {};
  };
  return context;
}

std::string update_public_key_file() { return std::string(generated::update_public_key_file); }

}  // namespace orvane::lib
