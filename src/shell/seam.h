// The platform seam's own rules, kept once for every `Platform` (the GTK
// layer and the headless one): the labels and the scheme of our pages, what
// each kind of web view may show and be asked, and the error texts the
// platform answers with. A platform checks these before it touches anything.
//
// Two kinds of web view: a window's own view (it carries the window's label,
// has the command bridge and shows our embedded pages) and a child view laid
// over a window (external addresses only, placed by its bounds).
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "util/result.h"

namespace orvane::shell {

// The window whose own view holds the embedded UI and the command bridge.
inline constexpr std::string_view kMainWindow = "main";
// Our scheme for the embedded UI files (not the deep-link scheme), and the
// origin of every page it serves.
inline constexpr std::string_view kUiScheme = "orvane-ui";
inline constexpr std::string_view kUiOrigin = "orvane-ui://localhost";

// The scheme of a URL text, ASCII lower-cased ("" when it has no ":").
std::string scheme_of(std::string_view url);

// The address a window's own view starts on: the entry's page under our
// origin, leading "/" dropped ("index.html" -> "orvane-ui://localhost/index.html").
std::string window_page_url(const WindowEntry& entry);

// ---- error texts (as failures of any Result)

// "webview `{label}` not found"
std::unexpected<std::string> view_not_found(std::string_view label);
// "window `{label}` not found"
std::unexpected<std::string> window_not_found(std::string_view label);
// "a webview with label `{label}` already exists" (windows and views share labels)
std::unexpected<std::string> label_taken(std::string_view label);
// "command {name} not found": no handler knows the name.
std::unexpected<std::string> command_not_found(std::string_view name);
// "the application is exiting": no new window once exit was asked for.
std::unexpected<std::string> app_exiting();

// ---- rules

// A child view never shows our pages: refused with "orvane-ui pages are shown
// only in the window's own view" when `url`'s scheme is ours.
Status check_child_url(std::string_view url);

// Navigation of a view by the program: a child view is refused our pages as
// in check_child_url; a window's own view may be sent anywhere (its page
// loads are filtered by navigation_allowed).
Status check_navigate(bool window_view, std::string_view url);

// A window's own view fills its window: setting its bounds is refused with
// "webview `{label}` fills its window". A child view's bounds may be set.
Status check_set_bounds(bool window_view, std::string_view label);

// Whether a page load of a view may go ahead before its handler is asked. A
// window's own view shows our pages, the preview of the student's app
// (http, https), and the page's own about:, blob: and data: addresses; a
// child view shows anything but our pages.
bool navigation_allowed(bool window_view, std::string_view url);

// ---- a view whose web process ended

// A view whose web process ends loads its page again, unless this is the
// third end within a minute: a page that keeps crashing shows why instead of
// crashing again in a loop.
inline constexpr std::size_t kProcessEndsBeforeGivingUp = 3;
inline constexpr std::chrono::seconds kProcessEndSpan{60};

// Records an end at `now` in `ends` (the view's earlier ends, oldest first;
// those older than the span are dropped) and answers whether the view reloads.
bool reload_after_process_end(std::vector<std::chrono::steady_clock::time_point>& ends,
                              std::chrono::steady_clock::time_point now);

// The activity log's line for an end of `label`'s web process:
// "{label}-process-ended {crashed|out-of-memory|ended} {reloaded|stopped}".
std::string process_end_line(std::string_view label, const ProcessEnded& ended);

// The page a view shows once it gave up reloading: a Korean notice of why,
// with a link that tries `url` (the page it showed) once more.
std::string process_end_page(ProcessEnd why, std::string_view url);

}  // namespace orvane::shell
