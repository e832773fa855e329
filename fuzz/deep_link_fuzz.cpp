// Deep links (from the operating system or clicked in the class site) through
// the handler the program runs, on the headless platform with the program's
// state objects. The class server is a closed loopback port, so the probe
// an accepted link starts ends at once (it is waited for); the input's first byte says whether
// the link came from the view. The application is made anew every 256 links
// so that the events it records do not pile up.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "home/links.h"
#include "lib/run.h"
#include "scratch.h"
#include "shell/headless.h"
#include "shell/app.h"
#include "shell/app_builder.h"
#include "shell/records.h"
#include "shell/view_records.h"
#include "util/rt.h"

namespace {

struct LinkApp {
  LinkApp() {
    orvane::shell::AppBuilder builder(platform, {"fuzz"});
    orvane::lib::register_states(builder);
    auto built = builder.build(orvane::shell::AppContext{});
    if (!built) std::abort();
    shell_app = std::make_unique<orvane::shell::App>(built->handle());
    orvane::shell::WindowEntry main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Orvane";
    (void)shell_app->create_window(main, {});
    orvane::shell::ChildView web;
    web.label = "web";
    web.url = "about:blank";
    (void)shell_app->add_child_view("main", web, {0, 44, 800, 600});
  }
  ~LinkApp() { (void)orvane::rt::wait_idle(std::chrono::seconds(20)); }

  std::shared_ptr<orvane::shell::HeadlessPlatform> platform = std::make_shared<orvane::shell::HeadlessPlatform>();
  std::unique_ptr<orvane::shell::App> shell_app;
};

void set_environment() {
  const auto root = fuzzing::scratch().root();
  ::setenv("ORVANE_SERVER", "http://127.0.0.1:1", 1);
  ::unsetenv("ORVANE_ALLOWED_SERVERS");
  ::setenv("ORVANE_DATA_DIR", (root / "data").c_str(), 1);
  ::setenv("ORVANE_WORKSPACE", (root / "workspace").c_str(), 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static std::optional<LinkApp> app;
  static std::size_t links = 0;
  if (links++ % 256 == 0) {
    app.reset();
    set_environment();
    app.emplace();
  }
  const std::string link(reinterpret_cast<const char*>(data) + 1, size - 1);
  orvane::home::handle_link(*app->shell_app, link, (data[0] & 1) != 0, [](std::string_view) {});
  // The probe an accepted link starts ends before the next input: each run
  // stands alone, and none is still starting up when the process exits.
  (void)orvane::rt::wait_idle(std::chrono::seconds(20));
  return 0;
}
