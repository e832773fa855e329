// New windows asked for by the page in `main`: never a window; web addresses
// go to the system's default browser instead.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace orvane::run {

// For an http or https URL: opens it with the system opener and logs
// "external {scheme}://{host}", or "rejected new window: {error}" when the
// opener fails. Any other scheme: nothing. The platform denies the window.
void on_new_window(const shell::App& app, const std::string& url,
                   const std::function<void(std::string_view)>& log);

}  // namespace orvane::run
