/*
 * Carries a deep link from its raw text to an opened home or project page, or to a refusal.
 * handle_link passes the text to follow, which parses it, settles on a server and hands over to
 * open_home or open_from_link. Both run their refusing steps first and call use_server only after
 * them, so a refused link leaves the server and the opened project as they were. HomeState is
 * written before the matching event is emitted, and the logging in handle_link follows the
 * outcome.
 */
#include "home/links.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "home/view.h"
#include "runtime/paths.h"
#include "util/text.h"
#include "util/url.h"
#include "util/utf8.h"

namespace orvane::home {
namespace {


constexpr std::size_t kMaxNameCharacters = 200;

// Trimmed at both ends and cut to its first 200 characters.
std::string display_name(const std::map<std::string, std::string>& keys, const std::string& key) {
  // A key the link lacks gives an empty name, not a refusal: names are only shown, ids are what
  // must hold.
  auto at = keys.find(key);
  if (at == keys.end()) return {};
  return std::string(utf8::first_chars(text::trim_ascii(at->second), kMaxNameCharacters));
}

bool loopback_http(const std::string& server) {
  auto parsed = url::parse(server);
  if (!parsed || parsed->scheme != "http" || !parsed->host) return false;
  const std::string& host = *parsed->host;
  return host == "[::1]" || host == "localhost" || host == "127.0.0.1";
}

std::string joined(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, ", "));
}

// The link's server becomes the class server in use only once nothing can
// refuse the link any more: a refused link (a bad id, no view) changes
// nothing. Stored before the probe, which reports only for the server in use.
void use_server(const shell::App& app, const std::string& server, bool from_view) {
  // Without a HomeState nothing is stored, and current_server() keeps answering default_server().
  if (auto state = app.state<HomeState>()) state->set_server(server);
  if (!from_view) probe_server(app, server);
}

struct Accepted {
  std::optional<OpenedProject> project;  // nothing for the home page
};

std::expected<OpenedProject, LinkRejected> open_from_link(const shell::App& app,
                                                          const std::map<std::string, std::string>& keys,
                                                          const std::string& server, bool from_view) {
  // at() throws when the key is missing, so callers must have seen `project` in the link first, as
  // follow does.
  const std::string& id = keys.at("project");
  // The id goes into the page's path unescaped further down, so it has to pass this test before
  // that.
  if (!valid_id(id)) return std::unexpected(rejection("invalid project id"));
  OpenedProject project{.id = id, .name = display_name(keys, "name"), .server = server, .activity = {},
                        .view = "home"};
  // A bad activity id refuses the whole link instead of opening the project without it. `view`
  // counts only together with an activity: view=workspace on its own leaves the view at "home".
  if (auto activity = keys.find("activity"); activity != keys.end()) {
    if (!valid_id(activity->second)) return std::unexpected(rejection("invalid activity id"));
    project.activity = OpenedActivity{activity->second, display_name(keys, "activityName")};
    if (auto view = keys.find("view"); view != keys.end() && view->second == "workspace") project.view = "workspace";
  }
  // default_server() may return text that has no origin, and that text passes the allowed list
  // because it is also the list's first entry. Parsing the finished address refuses it here if it
  // is no URL.
  std::string page_text = server + std::string(kHomePath) + "/project/" + id;
  auto page = url::parse(page_text);
  if (!page) return std::unexpected(rejection(page.error()));
  if (!app.has_view("web")) return std::unexpected(rejection("home view not ready"));
  if (!from_view) {
    if (auto navigated = app.navigate("web", page->serialize()); !navigated)
      return std::unexpected(rejection(navigated.error()));
  }
  // Nothing from here on can refuse the link; the results of showing, hiding and emitting are
  // dropped.
  use_server(app, server, from_view);
  (void)(project.view == "home" ? app.show_view("web") : app.hide_view("web"));
  if (auto state = app.state<HomeState>()) state->set_opened(project);
  (void)app.emit("project-opened", to_json(project));
  if (!from_view) focus_main(app);
  return project;
}

// Steps 2 to 9 of a link: its tests, the server switch and the branch it opens.
std::expected<Accepted, LinkRejected> follow(const shell::App& app, const std::string& link, bool from_view) {
  auto parsed = url::parse(link);
  if (!parsed) return std::unexpected(rejection(fmt::format("bad link: {}", parsed.error())));
  if (parsed->scheme != "orvane" || !parsed->host || *parsed->host != "open")
    return std::unexpected(rejection("not an open link"));

  // The later of two pairs with one name wins.
  std::map<std::string, std::string> keys;
  if (parsed->query)
    for (auto& [name, value] : url::parse_query(*parsed->query)) keys[name] = value;

  // A `server` value without an origin is treated like a missing one and falls back to the default
  // server.
  std::string server;
  if (auto asked = keys.find("server"); asked != keys.end())
    server = origin_of(asked->second).value_or(std::string());
  if (server.empty()) server = default_server();

  std::vector<std::string> allowed = allowed_origins();
  bool listed = std::find(allowed.begin(), allowed.end(), server) != allowed.end();
  if (!listed && !loopback_http(server)) {
    std::string list = joined(allowed);
    return std::unexpected(LinkRejected{
        .error = fmt::format("server not allowed: {} (this build follows {})", server, list),
        .notice = fmt::format("이 Orvane는 {} 전용이에요 · {} 링크는 열 수 없어요", list, server),
    });
  }
  // The key's presence decides, not its value: an empty `project` goes on to open_from_link and is
  // refused there as an invalid id.
  if (!keys.contains("project")) {
    if (auto home = open_home(app, server, from_view); !home) return std::unexpected(home.error());
    return Accepted{};
  }
  auto project = open_from_link(app, keys, server, from_view);
  if (!project) return std::unexpected(project.error());
  return Accepted{std::move(*project)};
}

}  // namespace

bool valid_id(std::string_view id) { return runtime::valid_id(id); }

LinkRejected rejection(std::string error) {
  // Built before `error` is moved into the result, since the notice quotes it.
  std::string notice = fmt::format("링크를 열 수 없어요 ({})", error);
  return LinkRejected{.error = std::move(error), .notice = std::move(notice)};
}

// Does not test whether `server` is allowed; follow has done so before calling.
std::expected<void, LinkRejected> open_home(const shell::App& app, const std::string& server, bool from_view) {
  if (!app.has_view("web")) return std::unexpected(rejection("home view not ready"));
  if (!from_view) {
    auto page = url::parse(server + std::string(kHomePath));
    if (!page) return std::unexpected(rejection(page.error()));
    if (auto navigated = app.navigate("web", page->serialize()); !navigated)
      return std::unexpected(rejection(navigated.error()));
  }
  use_server(app, server, from_view);
  (void)app.show_view("web");
  if (auto state = app.state<HomeState>()) state->set_opened(std::nullopt);
  (void)app.emit("project-opened", ordered_json(nullptr));
  if (!from_view) focus_main(app);
  return {};
}

void focus_main(const shell::App& app) {
  if (!app.has_window("main")) return;
  (void)app.focus_window("main");
}

void handle_link(const shell::App& app, const std::string& link, bool from_view, const LogSink& log) {
  if (log) log(link);
  auto outcome = follow(app, link, from_view);
  auto state = app.state<HomeState>();
  // An accepted link clears the refusal an earlier one left behind.
  if (state) state->set_rejected(outcome ? std::nullopt : std::optional(outcome.error()));
  if (!outcome) {
    if (log) log(fmt::format("rejected {}", outcome.error().error));
    (void)app.emit("link-rejected", to_json(outcome.error()));
    return;
  }
  if (!log) return;
  if (!outcome->project) {
    log("opened home");
    return;
  }
  const OpenedProject& project = *outcome->project;
  log(fmt::format("navigated {}{}/project/{} view={}{}", project.server, kHomePath, project.id, project.view,
                  project.activity ? " activity=" + project.activity->id : std::string()));
}

std::optional<ActivityOpened> opened_activity(const shell::App& app) {
  auto state = app.state<HomeState>();
  if (!state) return std::nullopt;
  std::optional<OpenedProject> opened = state->opened_project();
  if (!opened || !opened->activity) return std::nullopt;
  // Copied out before `opened` is moved: the braces below are evaluated left to right, so reading
  // the activity there would find it already moved from.
  std::string id = opened->activity->id;
  std::string name = opened->activity->name;
  return ActivityOpened{std::move(*opened), std::move(id), std::move(name)};
}

}  // namespace orvane::home
