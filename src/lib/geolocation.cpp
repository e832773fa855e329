#include "lib/geolocation.h"

#include "home/server.h"

namespace orvane::geolocation {

bool allow_geolocation(const shell::App& app, std::string_view label, const std::string& page_url) {
  if (label == "main") return true;  // only our own pages are ever its top frame
  if (label != "web") return false;
  auto page = home::origin_of(page_url);
  auto server = home::origin_of(home::current_server(app));
  return page && server && *page == *server;
}

}  // namespace orvane::geolocation

namespace orvane::run {

void install_geolocation_hook(const shell::App& app, std::string_view label) {
  if (!app.has_view(label)) return;
  // The platform keeps the policy, so it holds the application weakly.
  (void)app.set_geolocation_policy(label, [weak = app.weak(), label = std::string(label)](const std::string& page_url) {
    auto app = weak.lock();
    return app && geolocation::allow_geolocation(*app, label, page_url);
  });
}

}  // namespace orvane::run
