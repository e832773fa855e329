#include "home/links.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "home/state.h"
#include "util/url.h"
#include "util/utf8.h"

namespace orvane::home {

namespace {

LinkRejected from_text(std::string error) {
  std::string notice = fmt::format("링크를 열 수 없어요 ({})", error);
  return LinkRejected{.error = std::move(error), .notice = std::move(notice)};
}

bool server_passes(const std::string& server, const std::vector<std::string>& allowed) {
  if (std::find(allowed.begin(), allowed.end(), server) != allowed.end()) return true;
  auto parsed = url::parse(server);
  return parsed && parsed->scheme == "http" && parsed->host &&
         (*parsed->host == "[::1]" || *parsed->host == "localhost" || *parsed->host == "127.0.0.1");
}

std::string trimmed_name(const std::map<std::string, std::string>& keys, const char* key) {
  auto at = keys.find(key);
  if (at == keys.end()) return "";
  std::string_view text = at->second;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(utf8::first_chars(text, 200));
}

void focus_main(const shell::App& app) {
  if (app.has_window("main")) (void)app.focus_window("main");
}

std::optional<LinkRejected> open_home(const shell::App& app, const std::string& server, bool from_view,
                                      const LogSink& log) {
  if (!app.has_view("web")) return from_text("home view not ready");
  if (!from_view) {
    auto page = url::parse(server + "/desktop/explorer");
    if (!page) return from_text(page.error());
    if (auto moved = app.navigate("web", page->serialize()); !moved) return from_text(moved.error());
    probe_server(app, server, log);
  }
  (void)app.show_view("web");
  if (auto state = app.state<HomeState>()) {
    std::lock_guard lock(state->opened_mutex);
    state->opened.reset();
  }
  (void)app.emit("project-opened", json(nullptr));
  if (!from_view) focus_main(app);
  return std::nullopt;
}

// Answers the refusal, or the log line of the accepted link.
Result<std::string> open_from_link(const shell::App& app, const std::string& server,
                                   const std::map<std::string, std::string>& keys, bool from_view,
                                   const LogSink& log) {
  std::string id = keys.at("project");
  if (!valid_id(id)) return fail("invalid project id");
  std::optional<OpenedActivity> activity;
  if (auto at = keys.find("activity"); at != keys.end()) {
    if (!valid_id(at->second)) return fail("invalid activity id");
    activity = OpenedActivity{.id = at->second, .name = trimmed_name(keys, "activityName")};
  }
  auto view_key = keys.find("view");
  std::string view = activity && view_key != keys.end() && view_key->second == "workspace" ? "workspace" : "home";
  auto page = url::parse(server + "/desktop/explorer/project/" + id);
  if (!page) return fail(page.error());
  if (!app.has_view("web")) return fail("home view not ready");
  if (!from_view) {
    TRY_STATUS(app.navigate("web", page->serialize()));
    probe_server(app, server, log);
  }
  (void)(view == "home" ? app.show_view("web") : app.hide_view("web"));
  OpenedProject project{.id = id, .name = trimmed_name(keys, "name"), .server = server, .activity = activity,
                        .view = view};
  if (auto state = app.state<HomeState>()) {
    std::lock_guard lock(state->opened_mutex);
    state->opened = project;
  }
  (void)app.emit("project-opened", to_json(project));
  if (!from_view) focus_main(app);
  return fmt::format("navigated {}/desktop/explorer/project/{} view={}{}", server, id, view,
                     activity ? " activity=" + activity->id : "");
}

}  // namespace

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::vector<std::string> allowed_origins() {
  std::vector<std::string> origins{default_server()};
  const char* value = std::getenv("ORVANE_ALLOWED_SERVERS");
  if (!value || !utf8::is_valid(value)) return origins;
  std::string_view rest(value);
  for (;;) {
    std::size_t comma = rest.find(',');
    std::string_view piece = rest.substr(0, comma);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    if (auto origin = origin_of(piece)) origins.push_back(*origin);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return origins;
}

void handle_link(const shell::App& app, const std::string& link, bool from_view, const LogSink& log) {
  if (log) log(link);
  std::optional<LinkRejected> rejected;
  std::string accepted;
  auto parsed = url::parse(link);
  if (!parsed) {
    rejected = from_text(fmt::format("bad link: {}", parsed.error()));
  } else if (parsed->scheme != "orvane" || !parsed->host || *parsed->host != "open") {
    rejected = from_text("not an open link");
  } else {
    std::map<std::string, std::string> keys;
    for (auto& [name, value] : url::parse_query(parsed->query.value_or(""))) keys[name] = value;
    std::optional<std::string> chosen;
    if (auto at = keys.find("server"); at != keys.end()) chosen = origin_of(at->second);
    std::string server = chosen.value_or(default_server());
    std::vector<std::string> allowed = allowed_origins();
    if (!server_passes(server, allowed)) {
      std::string list;
      for (const std::string& origin : allowed) list += (list.empty() ? "" : ", ") + origin;
      rejected = LinkRejected{
          .error = fmt::format("server not allowed: {} (this build follows {})", server, list),
          .notice = fmt::format("이 Orvane는 {} 전용이에요 · {} 링크는 열 수 없어요", list, server)};
    } else {
      if (auto state = app.state<HomeState>()) {
        std::lock_guard lock(state->server_mutex);
        state->server = server;
      }
      if (!keys.contains("project")) {
        rejected = open_home(app, server, from_view, log);
        if (!rejected) accepted = "opened home";
      } else if (auto opened = open_from_link(app, server, keys, from_view, log)) {
        accepted = *opened;
      } else {
        rejected = from_text(opened.error());
      }
    }
  }
  if (auto state = app.state<HomeState>()) {
    std::lock_guard lock(state->rejected_mutex);
    state->rejected = rejected;
  }
  if (log) log(rejected ? fmt::format("rejected {}", rejected->error) : accepted);
  if (rejected) (void)app.emit("link-rejected", to_json(*rejected));
}

}  // namespace orvane::home
