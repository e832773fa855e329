// The home view: the child web view `web` of the window `main`, which shows
// the class site below the page's 44-point top bar, with its handlers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "home/server.h"
#include "shell/shell.h"

namespace orvane::home {

inline constexpr double kTopBarHeight = 44;
inline constexpr shell::Rect kFallbackBounds{0, 44, 800, 600};
inline constexpr std::string_view kHomePath = "/desktop/explorer";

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

// The handlers of `web`.
void on_page_load(const shell::App& app, shell::PageLoad kind, const std::string& url, const LogSink& log);
bool on_navigation(const shell::App& app, const shell::Navigation& navigation, const LogSink& log);
void on_new_window(const shell::App& app, const std::string& url, const LogSink& log);
void on_window_event(const shell::App& app, shell::WindowEvent event);

}  // namespace orvane::home
