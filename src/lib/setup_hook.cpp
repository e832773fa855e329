#include "lib/setup_hook.h"

#include "home/links.h"
#include "home/view.h"
#include "lib/activity_log.h"
#include "lib/config.h"
#include "lib/geolocation.h"
#include "lib/new_window.h"
#include "lib/update_config.h"
#include "pty/sessions.h"
#include "pty/state.h"
#include "runtime/sandbox.h"
#include "update/check.h"
#include "update/endpoint.h"
#include "util/json.h"
#include "util/process.h"
#include "util/rt.h"
#include "util/url.h"

namespace orvane::run {

SetupParts program_setup_parts() {
  const lib::AppConfig& config = lib::app_config();
  return SetupParts{
      .windows = config.windows,
      .version = std::string(config.version_text),
      .log = lib::log_in_order,  // the handlers run on the main thread
      .update_endpoint = update::endpoint,
      .update_start =
          [](const shell::App& app, std::string manifest_url) {
            update::start(app, std::move(manifest_url), lib::update_config(app));
          },
      .destinations = &downloads::destinations(),
  };
}

Status setup_with(const shell::App& app, const SetupParts& parts) {
  auto log = parts.log;
  downloads::Destinations* map = parts.destinations ? parts.destinations : &downloads::destinations();
  // The platform keeps the handlers given to it, so they hold the
  // application weakly.
  auto download_handler = [weak = app.weak(), map, log](const shell::Download& download) {
    auto app = weak.lock();
    return app && downloads::handle(*app, download, *map, log);
  };

  const shell::WindowEntry* entry = nullptr;
  for (const shell::WindowEntry& candidate : parts.windows)
    if (candidate.label == "main") {
      entry = &candidate;
      break;
    }
  if (!entry) return fail("main window config");

  shell::ViewHandlers main_handlers;
  main_handlers.on_download = download_handler;
  main_handlers.on_new_window = [weak = app.weak(), log](const std::string& url) {
    if (auto app = weak.lock()) on_new_window(*app, url, log);
  };
  main_handlers.on_process_end = [weak = app.weak(), log](const shell::ProcessEnded& ended) {
    if (auto app = weak.lock()) on_page_process_end(*app, ended, log);
  };
  TRY_STATUS(app.create_window(shell::WindowEntry(*entry), std::move(main_handlers)));
  if (!app.has_window("main")) return fail("main window");

  TRY_STATUS(home::attach_web(app, parts.version, log, download_handler));

  install_geolocation_hook(app, "main");
  install_geolocation_hook(app, "web");

  // Which sandbox student commands get here (runtime/sandbox.h) is found by
  // starting one, so it is found beside the window's start, not before it.
  if (log) rt::spawn_blocking([log] { log(runtime::sandbox_log_line(runtime::sandbox_support())); });

  if (auto links = app.start_links())
    for (const std::string& link : *links) home::handle_link(app, link, false, log);
  app.on_open_urls([weak = app.weak(), log](const std::string& urls_json) {
    if (auto app = weak.lock()) on_open_url(*app, urls_json, log);
  });

  if (parts.update_endpoint) {
    if (auto manifest = parts.update_endpoint(); manifest && parts.update_start)
      rt::spawn([app, start = parts.update_start, url = *manifest] { start(app, url); });
  }
  return {};
}

Status setup(shell::App app) { return setup_with(app, program_setup_parts()); }

void on_page_process_end(const shell::App& app, const shell::ProcessEnded& ended,
                         const std::function<void(std::string_view)>& log) {
  // The end is counted here, before any later call of the reloaded page can
  // start a terminal: only the old page's terminals are taken. Ending their
  // shells waits for their watches: not on the event loop's thread.
  auto terminals = app.state<pty::PtyState>();
  std::vector<std::shared_ptr<pty::Session>> taken;
  if (terminals) taken = terminals->take_page();
  rt::spawn_blocking([weak = app.weak(), ended, log, taken = std::move(taken)]() mutable {
    const std::size_t open = pty::close_sessions(std::move(taken), process::kEndGrace);
    if (auto app = weak.lock()) home::on_process_end(*app, "main", ended, log, open);
  });
}

void on_open_url(const shell::App& app, const std::string& urls_json,
                 const std::function<void(std::string_view)>& log) {
  auto parsed = parse_json(urls_json);
  if (!parsed || !parsed->is_array()) return;
  std::vector<std::string> links;
  for (const json& item : *parsed) {
    if (!item.is_string() || !url::parse(item.get<std::string>())) return;
    links.push_back(item.get<std::string>());
  }
  for (const std::string& link : links) home::handle_link(app, link, false, log);
}

}  // namespace orvane::run
