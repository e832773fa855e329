// The class server: which origin is in use, and a background probe that tells
// the page whether it answers ("home-server").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "util/log_sink.h"

namespace orvane::home {

// The HTTPS origin of the class server built into the program.
inline constexpr std::string_view builtin_class_server = "https://class.orvane.app";

// The ASCII origin of the URL `text`, or nothing (no URL, or an opaque origin).
std::optional<std::string> origin_of(std::string_view text);

// ORVANE_SERVER's origin (or its text unchanged when it has none), else the
// built-in class server. Read anew on every call.
std::string default_server();

// The origins a deep link may switch to without further test: default_server()
// first, then the origins named in ORVANE_ALLOWED_SERVERS (comma-separated;
// blank pieces and pieces without an origin skipped; repeats kept).
std::vector<std::string> allowed_origins();

// The server chosen by the last link that passed the server test, else
// default_server().
std::string current_server(const shell::App& app);

// GETs "{server}/desktop/explorer" in the background (10 s limit; any
// response counts as reachable, a failure is written to the activity log as
// "unreachable {server}: {error}"), then sends "home-server"
// {"server", "reachable"} to `main` only while `server` is still
// current_server(). Returns at once.
void probe_server(const shell::App& app, std::string server);

}  // namespace orvane::home
