// The home view: the child web view `web` of the window `main`, which shows
// the class site below the page's 44-point top bar, with its handlers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "home/server.h"
#include "shell/app.h"
#include "shell/records.h"
#include "shell/view_records.h"
#include "util/url.h"

namespace orvane::home {

inline constexpr double kTopBarHeight = 44;
inline constexpr shell::Rect kFallbackBounds{0, 44, 800, 600};
inline constexpr std::string_view kHomePath = "/desktop/explorer";
// Why an `orvane://external` navigation that no click started is refused.
inline constexpr std::string_view kNoUserClick = "not a user's click";

// The class site's initialization script: the frozen global
// `window.__ORVANE_DESKTOP__` with the program's version, and the light theme.
std::string init_script(std::string_view version);

// The rectangle of `web` in the window's content area (logical points): the
// whole width, from below the top bar to the bottom; nothing when the
// window's scale factor or size cannot be read.
std::optional<shell::Rect> web_bounds(const shell::App& app, std::string_view window);

// Moves and sizes `web` to web_bounds of `main`; does nothing when the
// window, its geometry or the view is missing.
void layout(const shell::App& app);

// Builds `web` in `main`: bounds (the fallback when unknown), the first page
// "{default server}/desktop/explorer", the script and handlers, the probe,
// the window listener and one layout; `on_download` is the view's download
// handler. Errors: "valid server url" when that
// page is not a URL, or the platform's error when the view cannot be added.
Status attach_web(const shell::App& app, std::string_view version, const LogSink& log,
                  std::function<bool(const shell::Download&)> on_download);

// Opens an http(s) URL in the system browser. Answers the URL's origin and
// path (for the log), or "bad url: {}", "not a web page ({scheme})" or the
// opener's error.
Result<std::string> open_in_browser(const shell::App& app, std::string_view text);

// The bodies of the page's home-view commands. go_home sends `web` to the
// class server's home page ("{current server}/desktop/explorer"), probes the
// server and shows the view; set_view shows `web` when `view` is exactly
// "home" and hides it for any other text (the opened project's view is not
// touched); open_link opens an http(s) address with the system's browser
// (open_in_browser, its answer dropped). Errors: "home view not ready" when
// `web` is missing, else the steps' own.
Status go_home(const shell::App& app);
Status set_view(const shell::App& app, std::string_view view);
Status open_link(const shell::App& app, std::string_view address);

// An address as the activity log shows it: origin and path, never the query
// or fragment (they may carry sign-in codes).
std::string log_address(const Result<url::Url>& address);

// The handlers of `web`. The navigation handler takes `orvane` links away
// from the view: host "external" opens its "url" in the system browser when
// the student clicked it (cancelled and logged otherwise), every other link
// goes to handle_link from the view.
void on_page_load(const shell::App& app, shell::PageLoad kind, const std::string& url, const LogSink& log);
bool on_navigation(const shell::App& app, const shell::Navigation& navigation, const LogSink& log);
void on_new_window(const shell::App& app, const std::string& url, const LogSink& log);
void on_window_event(const shell::App& app, shell::WindowEvent event);

// The web process of the view `label` ("main" or "web") ended, and with it
// `terminals_ended` terminals of its page: the activity log says so ("{label}-
// terminals-ended {n}" when there were any), and once the view loaded again
// the page is told ("view-restored" {"view": label, "terminals": n}, kept
// until the page listens) for its notice.
void on_process_end(const shell::App& app, std::string_view label, const shell::ProcessEnded& ended,
                    const LogSink& log, std::size_t terminals_ended = 0);

}  // namespace orvane::home
