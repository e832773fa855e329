/*
 * Works out which class server applies and checks in the background whether it answers. The
 * environment gives the default and the allowed origins, while HomeState holds a link's choice,
 * which takes precedence in current_server. The probe compares against that same choice when it
 * ends, so a server must be stored before it is probed.
 */
#include "home/server.h"

#include "runtime/activity_log.h"


#include <fmt/format.h>

#include "home/state.h"
#include "util/env.h"
#include "util/http.h"
#include "util/rt.h"
#include "util/text.h"
#include "util/url.h"

namespace orvane::home {

std::optional<std::string> origin_of(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  std::string origin = parsed->origin();
  // An opaque origin, such as that of a data: URL, is written as "null" and names no server.
  if (origin == "null") return std::nullopt;
  return origin;
}

std::string default_server() {
  // A value of blanks only counts as unset.
  if (const auto value = env::text("ORVANE_SERVER"); value && !text::trim_ascii(*value).empty()) {
    if (auto origin = origin_of(*value)) return *origin;
    return *value;
  }
  std::string builtin(builtin_class_server);
  return origin_of(builtin).value_or(builtin);
}

std::vector<std::string> allowed_origins() {
  std::vector<std::string> origins{default_server()};
  const auto value = env::text("ORVANE_ALLOWED_SERVERS");
  if (!value) return origins;
  std::string_view rest(*value);
  while (true) {
    auto comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    if (const std::string_view trimmed = text::trim_ascii(piece); !trimmed.empty()) {
      if (auto origin = origin_of(trimmed)) origins.push_back(*origin);
    }
    if (comma == std::string_view::npos) break;
    // Must come after the break: with no comma left, npos + 1 wraps to 0, nothing would be removed
    // and the loop would never end.
    rest.remove_prefix(comma + 1);
  }
  return origins;
}

std::string current_server(const shell::App& app) {
  auto state = app.state<HomeState>();
  if (!state) return default_server();
  std::optional<std::string> chosen = state->chosen_server();
  return chosen ? *chosen : default_server();
}

void probe_server(const shell::App& app, std::string server) {
  // The task outlives this call, so it holds its own copies of `app` and `server`.
  rt::spawn([app, server = std::move(server)] {
    http::Request request;
    request.url = server + "/desktop/explorer";
    request.connect_timeout = std::chrono::seconds(10);
    request.total_timeout = std::chrono::seconds(10);
    // Any response counts: the transfer stops at the head, the body is not read.
    bool reachable = false;
    auto sent = http::stream(
        request,
        [&](const http::Response&) -> Status {
          reachable = true;
          // Failing here is what stops the transfer, so `sent` is an error even when the server
          // answered; only `reachable` tells the two apart.
          return fail("head received");
        },
        [](std::string_view) -> Status { return {}; });
    // Logged ahead of the check below, so a failed probe leaves its line even after a switch to
    // another server.
    if (!reachable) runtime::append_activity_log(fmt::format("unreachable {}: {}", server, sent ? "no response" : sent.error()));
    // A probe that ends after the student switched servers reports nothing.
    if (current_server(app) != server) return;
    ordered_json payload;
    payload["server"] = server;
    payload["reachable"] = reachable;
    (void)app.emit_kept("home-server", payload);
  });
}

}  // namespace orvane::home
