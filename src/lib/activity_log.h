// The activity log: one plain-text file, `deeplink.log` in the data folder,
// where links, the home view's pages, UI events, downloads, update steps and
// the like leave one line each: "{seconds since the epoch} {message}\n".
#pragma once

#include <string_view>

namespace orvane::lib {

// The lane (util/in_order.h) every line written for the window's handlers
// and the command log_ui_event goes through, so they keep their order.
inline constexpr std::string_view kActivityLogLane = "activity log";

// Appends one line to the activity log, creating the data folder and the file
// (readable by its owner only: lines may hold addresses). Never fails: a line
// that cannot be written is lost silently. Any thread may call it; each line
// goes to the file in one append.
void log_deep_link(std::string_view message);

// log_deep_link on the blocking pool, in kActivityLogLane: the lines keep the
// order of the calls, and the caller never waits for the file. The sink of
// the window's handlers (page loads, navigations, links, downloads), which
// run on the main thread.
void log_in_order(std::string_view message);

// The body of the command log_ui_event: one line "ui {message}", the message
// cut to its first 300 characters (not bytes; no mark where it is cut). A
// failure to write is never reported.
void log_ui_event(std::string_view message);

}  // namespace orvane::lib
