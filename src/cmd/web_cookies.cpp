// The stand-in view `web` of the headless harness and the cookies it holds.
#include <vector>

#include "cmd/harness.h"
#include "home/server.h"
#include "home/view.h"
#include "util/text.h"

namespace orvane::cmd {

Status ensure_home_view(Harness& harness) {
  const shell::App& app = harness.app();
  if (!app.has_window("main")) {
    shell::WindowEntry entry;
    entry.label = "main";
    entry.url = "index.html";
    entry.title = "Orvane";
    TRY_STATUS(app.create_window(entry, {}));
  }
  if (app.has_view("web")) return {};
  shell::ChildView view;
  view.label = "web";
  view.url = home::default_server() + std::string(home::kHomePath);
  return app.add_child_view("main", std::move(view), home::kFallbackBounds);
}

Status use_web_cookies(Harness& harness, std::string_view cookies) {
  std::vector<shell::Cookie> parsed;
  while (!cookies.empty()) {
    const std::size_t end = cookies.find(';');
    const std::string_view piece = text::trim(cookies.substr(0, end));
    cookies = end == std::string_view::npos ? std::string_view() : cookies.substr(end + 1);
    if (piece.empty()) continue;
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      return fail("--web-cookies: " + std::string(piece) + " is not NAME=VALUE");
    }
    parsed.push_back({std::string(piece.substr(0, equals)), std::string(piece.substr(equals + 1)), "", "/"});
  }
  TRY_STATUS(ensure_home_view(harness));
  harness.platform->set_cookies(std::move(parsed));
  return {};
}

}  // namespace orvane::cmd
