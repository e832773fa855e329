/*
 * Builds the web view below the page's top bar and reacts to what happens in it. attach_web
 * creates the view and wires its events to the on_* functions, which write to the log, emit events
 * or pass links on. The last step of attach_web is a layout, repeated whenever the window's size
 * or scale changes. Handlers hold the application weakly, while spawned jobs hold their own copy
 * of the handle. go_home and set_view fail until the view exists.
 */
#include "home/view.h"

#include <algorithm>

#include <fmt/format.h>

#include "home/links.h"
#include "home/state.h"
#include "shell/seam.h"
#include "util/rt.h"
#include "util/url.h"

namespace orvane::home {

// Doubled braces are fmt's escapes for literal ones. The version goes in unescaped between single
// quotes, so it must hold no quote, backslash or line break. Access to localStorage can throw, and
// the catch keeps that from surfacing as a script error.
std::string init_script(std::string_view version) {
  return fmt::format(
      "window.__ORVANE_DESKTOP__ = Object.freeze({{ version: '{}' }});"
      "try {{ localStorage.setItem('theme', 'light') }} catch (e) {{}}",
      version);
}

std::optional<shell::Rect> web_bounds(const shell::App& app, std::string_view window) {
  auto scale = app.scale_factor(window);
  auto size = app.inner_size(window);
  if (!scale || !size || *scale <= 0) return std::nullopt;
  // The window's size is divided by the scale to get logical points: 1600 x 1200 at scale 2
  // becomes 800 x 600, and the view gets {0, 44, 800, 556}. A window lower than the bar gives
  // height 0, not a negative one.
  double width = size->width / *scale;
  double height = size->height / *scale;
  double top = kTopBarHeight;  // no title-bar inset: the system draws the title bar outside
  return shell::Rect{0, top, width, std::max(height - top, 0.0)};
}

void layout(const shell::App& app) {
  if (!app.has_window("main")) return;
  auto bounds = web_bounds(app, "main");
  if (!bounds || !app.has_view("web")) return;
  (void)app.set_view_bounds("web", *bounds);
}

Status attach_web(const shell::App& app, std::string_view version, const LogSink& log,
                  std::function<bool(const shell::Download&)> on_download) {
  shell::Rect bounds = web_bounds(app, "main").value_or(kFallbackBounds);
  std::string server = default_server();
  auto first_page = url::parse(server + std::string(kHomePath));
  if (!first_page) return fail("valid server url");

  shell::ChildView view{
      .label = "web",
      .url = first_page->serialize(),
      .init_scripts = {init_script(version)},
      .handlers = {},
  };
  // The platform keeps these handlers, so they hold the application weakly.
  view.handlers.on_page_load = [weak = app.weak(), log](shell::PageLoad kind, const std::string& url) {
    if (auto app = weak.lock()) on_page_load(*app, kind, url, log);
  };
  // The answer decides whether the navigation goes ahead; once the application is gone it is
  // false, so nothing more is loaded.
  view.handlers.on_navigation = [weak = app.weak(), log](const shell::Navigation& navigation) {
    auto app = weak.lock();
    return app && on_navigation(*app, navigation, log);
  };
  view.handlers.on_new_window = [weak = app.weak(), log](const std::string& url) {
    if (auto app = weak.lock()) on_new_window(*app, url, log);
  };
  view.handlers.on_process_end = [weak = app.weak(), log](const shell::ProcessEnded& ended) {
    if (auto app = weak.lock()) on_process_end(*app, "web", ended, log);
  };
  view.handlers.on_download = std::move(on_download);
  // A failure here returns before the probe and the listener are set up.
  TRY_STATUS(app.add_child_view("main", std::move(view), bounds));

  probe_server(app, server);
  (void)app.add_window_listener("main", [weak = app.weak()](shell::WindowEvent event) {
    if (auto app = weak.lock()) on_window_event(*app, event);
  });
  // Runs after the listener is in place: it replaces the fallback bounds if the geometry can be
  // read by now, and catches a resize that came before anyone listened.
  layout(app);
  return {};
}

std::string log_address(const Result<url::Url>& address) {
  if (!address) return "(not a URL)";
  // An opaque path, such as the text of a data: address, is content and not a location, so only
  // the origin is logged.
  return address->origin() + (address->opaque_path ? std::string() : address->path);
}

Status go_home(const shell::App& app) {
  if (!app.has_view("web")) return fail("home view not ready");
  std::string server = current_server(app);
  auto page = TRY(url::parse(server + std::string(kHomePath)));
  // If the navigation fails, the function returns here and the view stays shown or hidden as it
  // was.
  TRY_STATUS(app.navigate("web", page.serialize()));
  probe_server(app, server);
  return app.show_view("web");
}

Status set_view(const shell::App& app, std::string_view view) {
  if (!app.has_view("web")) return fail("home view not ready");
  return view == "home" ? app.show_view("web") : app.hide_view("web");
}

Status open_link(const shell::App& app, std::string_view address) {
  TRY(open_in_browser(app, address));
  return {};
}

Result<std::string> open_in_browser(const shell::App& app, std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return fail(fmt::format("bad url: {}", parsed.error()));
  // Other schemes, such as file or mailto, would make the system start whatever program is
  // registered for them.
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fail(fmt::format("not a web page ({})", parsed->scheme));
  TRY_STATUS(app.open_with_system(parsed->serialize()));
  return parsed->origin() + parsed->path;
}

void on_page_load(const shell::App& app, shell::PageLoad kind, const std::string& url, const LogSink& log) {
  auto parsed = url::parse(url);
  // Sign-in codes and tokens travel in queries and fragments: the log gets
  // the origin and path only.
  const char* what = kind == shell::PageLoad::started ? "web-started"
                     : kind == shell::PageLoad::failed ? "web-failed"
                                                       : "web-finished";
  if (log) log(fmt::format("{} {}", what, log_address(parsed)));
  // A failed load says nothing of the server: the probe's answer stands.
  if (kind != shell::PageLoad::finished) return;
  std::string origin = parsed ? parsed->origin() : "null";
  ordered_json payload = {{"server", origin}, {"reachable", true}};
  (void)app.emit_kept("home-server", payload);
}

bool on_navigation(const shell::App& app, const shell::Navigation& navigation, const LogSink& log) {
  auto parsed = url::parse(navigation.url);
  // True lets the view carry on by itself, also for an address that does not parse.
  if (!parsed || parsed->scheme != "orvane") return true;
  // A page may open the system browser only for the student's own click.
  if (parsed->host && *parsed->host == "external" && !navigation.user_gesture) {
    if (log) log(fmt::format("rejected external: {}", kNoUserClick));
    return false;
  }
  // The link is handled in a task so that the handler can answer at once; the task copies the
  // address because the navigation is only borrowed for this call.
  rt::spawn([app, link = navigation.url, log] {
    auto target = url::parse(link);
    if (target && target->host && *target->host == "external") {
      // Without a "url" value in the query nothing is opened, and the log reads "rejected
      // external: no url".
      auto wanted = target->query ? url::query_value(*target->query, "url") : std::nullopt;
      Result<std::string> opened = wanted ? open_in_browser(app, *wanted) : fail("no url");
      if (log) log(opened ? fmt::format("external {}", *opened) : fmt::format("rejected external: {}", opened.error()));
      return;
    }
    handle_link(app, link, true, log);
  });
  return false;
}

void on_new_window(const shell::App& app, const std::string& url, const LogSink& log) {
  // The system opener starts a program: not on the window's thread.
  rt::spawn_blocking([app, url, log] {
    auto opened = open_in_browser(app, url);
    if (log) log(opened ? fmt::format("external {}", *opened) : fmt::format("rejected new window: {}", opened.error()));
  });
}

void on_window_event(const shell::App& app, shell::WindowEvent event) {
  // A scale change matters even at the same pixel size, because web_bounds divides by it: 1600
  // pixels are 800 points at scale 2 but 1600 at scale 1.
  if (event == shell::WindowEvent::resized || event == shell::WindowEvent::scale_factor_changed) layout(app);
}

void on_process_end(const shell::App& app, std::string_view label, const shell::ProcessEnded& ended,
                    const LogSink& log, std::size_t terminals_ended) {
  if (log) log(shell::process_end_line(label, ended));
  // Two lost terminals in "web" give "web-terminals-ended 2"; with none the line is left out.
  if (log && terminals_ended > 0) log(fmt::format("{}-terminals-ended {}", label, terminals_ended));
  // A page that gave up hears of its ended terminals once the student has it
  // loaded again.
  if (ended.reloaded || terminals_ended > 0)
    (void)app.emit_kept("view-restored",
                        ordered_json{{"view", std::string(label)}, {"terminals", terminals_ended}});
}

}  // namespace orvane::home
