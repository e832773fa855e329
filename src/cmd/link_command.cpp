// orvane-cmd link URL: one deep link as the operating system hands it over,
// with a stand-in view `web` in the window `main` of the headless shell.
#include <mutex>
#include <vector>

#include "cmd/subcommands.h"
#include "home/links.h"
#include "home/server.h"
#include "home/state.h"
#include "home/view.h"
#include "util/json.h"

namespace orvane::cmd {

Status ensure_home_view(Harness& harness) {
  const shell::App& app = harness.app();
  if (!app.has_window("main")) {
    shell::WindowEntry entry;
    entry.label = "main";
    entry.url = "index.html";
    entry.title = "Orvane";
    // The window has to exist before the child view below, which is attached to it by its label.
    TRY_STATUS(app.create_window(entry, {}));
  }
  if (app.has_view("web")) return {};
  shell::ChildView view;
  view.label = "web";
  view.url = home::default_server() + std::string(home::kHomePath);
  return app.add_child_view("main", std::move(view), home::kFallbackBounds);
}

namespace {

// An empty slot becomes an explicit JSON null, so its key still appears in the answer.
template <typename T>
ordered_json slot_json(const std::optional<T>& slot) {
  return slot ? home::to_json(*slot) : ordered_json(nullptr);
}

}  // namespace

Status run_link(Harness& harness, Words& words) {
  auto link = TRY(words.take("link: the URL"));
  // A failure here is printed as an ERR line and the function still returns success: later
  // sub-commands run and the exit status is 1. Returning the error would end the run as a usage
  // error with status 2.
  if (auto made = ensure_home_view(harness); !made) {
    harness.print(fail("link: " + made.error()));
    return {};
  }
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  home::handle_link(harness.app(), link, false, [&](std::string_view line) {
    std::lock_guard lock(lines_mutex);
    lines.emplace_back(line);
  });

  const shell::App& app = harness.app();
  auto state = app.state<home::HomeState>();
  auto web = harness.platform->view("web");
  // Keys print in the order they are assigned below, because ordered_json keeps insertion order.
  ordered_json answer;
  {
    // Copies the log under the mutex the callback takes; the block releases it before the
    // application is queried.
    std::lock_guard lock(lines_mutex);
    answer["log"] = lines;
  }
  answer["server"] = home::current_server(app);
  // A missing HomeState and an empty slot both print null.
  answer["project"] = state ? slot_json(state->opened_project()) : ordered_json(nullptr);
  answer["rejected"] = state ? slot_json(state->rejection()) : ordered_json(nullptr);
  answer["web"] = {{"url", web ? web->url : ""}, {"visible", web && web->visible}};
  answer["focused"] = harness.platform->focus_requests("main");
  harness.print(dump_json(answer));
  return {};
}

}  // namespace orvane::cmd
