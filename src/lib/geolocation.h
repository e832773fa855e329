// Location requests of the two web views: granted to the embedded UI in
// `main` (its preview frames included) and to pages of the class server in
// use in `web`; refused for every other origin.
#pragma once

#include <string>
#include <string_view>

#include "shell/app.h"

namespace orvane::geolocation {

// The decision for one request of the page at `page_url` in view `label`.
bool allow_geolocation(const shell::App& app, std::string_view label, const std::string& page_url);

}  // namespace orvane::geolocation

namespace orvane::run {

// Puts the decision above on the view `label`; a missing view is skipped.
void install_geolocation_hook(const shell::App& app, std::string_view label);

}  // namespace orvane::run
