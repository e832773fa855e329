// Deep links of the `orvane` scheme, from the operating system or from the
// class site in the view `web`.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "home/server.h"
#include "shell/shell.h"

namespace orvane::home {

// The id rule: 1 to 64 ASCII letters, digits, "-" or "_".
bool valid_id(std::string_view id);

// The default server, then the origins of ORVANE_ALLOWED_SERVERS (commas).
std::vector<std::string> allowed_origins();

// Handles one `orvane://open` link: its text is written to `log` first,
// exactly as received; then the server test, the home page or the project
// page in the view `web`, "project-opened" or "link-rejected", and one
// outcome line. `from_view` is true for links clicked inside `web`, which
// stays on its page.
void handle_link(const shell::App& app, const std::string& link, bool from_view, const LogSink& log);

}  // namespace orvane::home
