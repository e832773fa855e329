// Deep links of the `orvane` scheme, from the operating system or from the
// class site in the view `web`.
#pragma once

#include <string>

#include "home/server.h"
#include "shell/shell.h"

namespace orvane::home {

// Handles one link: its text is written to `log` first, exactly as received.
// `from_view` is true for links clicked inside the view `web`.
// (The branches that open a project or the home page come with the home
// state's own work; for now a link is recorded and nothing else changes.)
void handle_link(const shell::App& app, const std::string& link, bool from_view, const LogSink& log);

}  // namespace orvane::home
