// The set-up hook: run once on the main thread when the event loop is ready.
// Opens the window `main` with the embedded UI, the class-site view `web`
// below its top bar with their handlers, grants location requests, hands the
// start links and later links to the home module, and starts the update loop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/downloads.h"
#include "shell/app.h"
#include "shell/records.h"

namespace orvane::run {

// What the hook takes from the rest of the program (tests give their own).
struct SetupParts {
  std::vector<shell::WindowEntry> windows;  // the configuration's window entries
  std::string version;                      // "0.2.15"
  std::function<void(std::string_view)> log;
  std::function<std::optional<std::string>()> update_endpoint;
  // The update loop, run as a task of the runtime that nobody waits for.
  std::function<void(const shell::App&, std::string manifest_url)> update_start;
  downloads::Destinations* destinations = nullptr;
};

// The program's parts: the generated configuration, the activity log,
// update::endpoint and the update loop.
SetupParts program_setup_parts();

// The hook's steps with `parts`. Errors: "main window config" (no entry
// labelled exactly "main"), the platform's error when the window or the view
// `web` cannot be made, "main window" (the window is missing after it was
// built), "valid server url" (the class server's home page is not a URL).
Status setup_with(const shell::App& app, const SetupParts& parts);

// The set-up hook that start-up installs.
Status setup(shell::App app);

// The page's web process ended (`main`'s): its terminals end with it, as
// nobody could see them any more (taken and the end counted at once, so a
// reloaded page's terminals are not among them; ended off the event loop's
// thread), then home::on_process_end logs the end and tells the page
// how many ended.
void on_page_process_end(const shell::App& app, const shell::ProcessEnded& ended,
                         const std::function<void(std::string_view)>& log);

// The listener of later links: `urls_json` must be a JSON array of URL texts,
// else the whole notification is ignored; each link goes to
// home::handle_link in order, not from the view.
void on_open_url(const shell::App& app, const std::string& urls_json,
                 const std::function<void(std::string_view)>& log);

}  // namespace orvane::run
