// New windows of `main` and the location decision of both views.
#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/files.h"
#include "support/headless_app.h"
#include "home/state.h"
#include "lib/geolocation.h"
#include "lib/new_window.h"
#include "util/rt.h"
#include "util/url.h"

namespace orvane {
namespace {

// Drives run::on_new_window and geolocation::allow_geolocation against a headless app and checks
// what reaches the platform's opener and the log sink. The new-window call hands the opening to
// the blocking pool, so its tests wait for the pool to be idle before they read the opened
// addresses and the collected lines. The geolocation test keeps one app throughout: its class
// server comes from ORVANE_SERVER at first and from HomeState once set_server has run.
TEST(NewWindow, OnlyWebAddressesReachTheBrowser) {
  struct Case {
    std::string url;
    bool opened;
    std::string line;
  };
  const Case cases[] = {
      {"https://example.com:8443/docs/a?b=1#c", true, "external https://example.com"},
      {"http://127.0.0.1:5173/app/", true, "external http://127.0.0.1"},
      {"HTTP://[::1]:9/x", true, "external http://[::1]"},
      {"mailto:teacher@example.com", false, ""},
      {"about:blank", false, ""},
      {"file:///etc/hostname", false, ""},
      {"javascript:alert(1)", false, ""},
      {"not a url", false, ""},
  };
  for (const Case& c : cases) {
    // A fresh environment and app for each case, so opened() counts just this case's address.
    test_support::TempEnvironment data;
    test_support::HeadlessApp app = test_support::headless_app();
    std::vector<std::string> lines;
    run::on_new_window(app.app, c.url, [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(rt::wait_idle(std::chrono::seconds(20))) << c.url;  // the opening runs on the blocking pool
    auto opened = app.platform->opened();
    EXPECT_EQ(opened.size(), c.opened ? 1u : 0u) << c.url;
    if (c.opened && !opened.empty()) {
      EXPECT_EQ(opened[0], url::parse(c.url)->serialize()) << c.url;
    }
    // The line keeps scheme and host and drops the rest: port 8443, path, query and fragment of
    // the first case are gone. A refused address leaves no line at all.
    EXPECT_EQ(lines, c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line}) << c.url;
  }
}

TEST(NewWindow, AFailedOpenerIsLogged) {
  test_support::TempEnvironment data;
  test_support::HeadlessApp app = test_support::headless_app();
  app.platform->set_opener_answer(fail("no default browser"));
  std::vector<std::string> lines;
  run::on_new_window(app.app, "https://example.com/", [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(rt::wait_idle(std::chrono::seconds(20)));
  // The whole list is compared, so a failed opening must not log an "external" line beside the
  // rejection.
  EXPECT_EQ(lines, (std::vector<std::string>{"rejected new window: no default browser"}));
}

TEST(Geolocation, MainAndTheClassServerInUseOnly) {
  test_support::TempEnvironment data;
  ::setenv("ORVANE_SERVER", "http://127.0.0.1:5173", 1);
  test_support::HeadlessApp app = test_support::headless_app();
  struct Case {
    std::string label;
    std::string page;
    bool allowed;
  };
  // Host and port both count: 5174 is refused, and so is localhost although the server is
  // 127.0.0.1. The last row shows that the right page under another label gets nothing.
  const Case cases[] = {
      {"main", "orvane-ui://localhost/index.html", true},
      {"web", "http://127.0.0.1:5173/desktop/explorer", true},
      {"web", "http://127.0.0.1:5173/desktop/explorer/project/p?x=1", true},
      {"web", "http://127.0.0.1:5174/desktop/explorer", false},
      {"web", "http://localhost:5173/", false},
      {"web", "https://evil.example/", false},
      {"web", "data:text/html,hi", false},
      {"web", "about:blank", false},
      {"other", "http://127.0.0.1:5173/", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(geolocation::allow_geolocation(app.app, c.label, c.page), c.allowed) << c.label << " " << c.page;

  // A link that chose another class server moves the grant with it.
  app.app.state<home::HomeState>()->set_server("https://class.example");
  EXPECT_TRUE(geolocation::allow_geolocation(app.app, "web", "https://class.example/desktop/explorer"));
  // ORVANE_SERVER still names the old server here, so the refusal proves that the state decides
  // and not the variable.
  EXPECT_FALSE(geolocation::allow_geolocation(app.app, "web", "http://127.0.0.1:5173/desktop/explorer"));
  ::unsetenv("ORVANE_SERVER");
}

}  // namespace
}  // namespace orvane
