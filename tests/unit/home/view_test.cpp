/*
 * Drives the home web view through the test platform and checks what it logs, sends and opens. The
 * tests build an Attached, which points the app at a loopback port and attaches the view, then
 * fire page loads, navigations or new windows as the platform would. The answer to a navigation
 * comes back directly, but openings and events may finish later, so the tests wait for a log line,
 * an event or an idle runtime before checking them.
 */
#include "home/view.h"

#include <gtest/gtest.h>

#include "home/links.h"
#include "support/home_app.h"

namespace orvane::home {
namespace {

using testing::HomeApp;

// The app with the real view `web` attached (its handlers, first page, probe).
struct Attached : HomeApp {
  // The server has to be set before attach_web, which starts the view on that server's page.
  Attached() : HomeApp(false) {
    folders.environment.set("ORVANE_SERVER", "http://127.0.0.1:1");
    auto attached = attach_web(app(), "0.2.15", sink(), {});
    // ASSERT_TRUE cannot be used in a constructor because it returns from the function, so a
    // failed attach is recorded and the test goes on.
    EXPECT_TRUE(attached) << attached.error();
  }
  // Looks for a whole log line, not a part of one, for about 20 seconds (2000 rounds of 10 ms),
  // then records a failure without stopping the test.
  void wait_for_line(const std::string& wanted) {
    for (int i = 0; i < 2000; ++i) {
      auto lines = log();
      if (std::find(lines.begin(), lines.end(), wanted) != lines.end()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no line " << wanted;
  }
};

// The query and the fragment can carry sign-in secrets, so neither may reach the log. The whole
// log is compared, which means an extra line would fail too.
TEST(HomeView, PageLoadsLogOriginAndPathOnly) {
  Attached home;
  home.platform().fire_page_load("web", shell::PageLoad::started,
                                 "http://127.0.0.1:1/auth/callback?code=SECRET#token=SECRET");
  home.platform().fire_page_load("web", shell::PageLoad::finished,
                                 "http://127.0.0.1:1/auth/callback?code=SECRET#token=SECRET");
  EXPECT_EQ(home.log(), (std::vector<std::string>{"web-started http://127.0.0.1:1/auth/callback",
                                                  "web-finished http://127.0.0.1:1/auth/callback"}));
  auto sent = home.events("home-server");
  ASSERT_FALSE(sent.empty());
  // The last event says the server is reachable after a finished page load.
  EXPECT_EQ(sent.back().payload, R"({"server":"http://127.0.0.1:1","reachable":true})");
}

// The `url` value is percent-decoded and opened with its query, while the log line leaves the
// query out: "?code=1" is in the opened address but not in the line. The navigation itself is
// refused in all four cases, so the view stays where it is.
TEST(HomeView, ExternalLinksOpenOnlyForAClick) {
  struct Case {
    const char* name;
    std::string link;
    bool click;
    std::string line;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"an https address with a query", "orvane://external?url=https%3A%2F%2Fexample.com%2Fa%2Fb%3Fcode%3D1", true,
       "external https://example.com/a/b", {"https://example.com/a/b?code=1"}},
      {"a file address", "orvane://external?url=file%3A%2F%2F%2Fetc%2Fpasswd", true,
       "rejected external: not a web page (file)", {}},
      {"no url pair", "orvane://external?x=1", true, "rejected external: no url", {}},
      {"no click", "orvane://external?url=https%3A%2F%2Fexample.com%2F", false,
       "rejected external: not a user's click", {}},
  };
  for (const Case& c : cases) {
    Attached home;
    EXPECT_FALSE(home.platform().fire_navigation("web", {.url = c.link, .user_gesture = c.click, .main_frame = true}))
        << c.name;
    // The line is awaited before opened() is read, since the opening may still be running when
    // fire_navigation returns.
    home.wait_for_line(c.line);
    EXPECT_EQ(home.platform().opened(), c.opened) << c.name;
  }
}

TEST(HomeView, OpenLinksFromTheSiteStayOnThePage) {
  Attached home;
  // Attaching may already have navigated the view, so the check below compares against this count
  // and not against zero.
  std::size_t navigations = home.platform().navigations().size();
  EXPECT_TRUE(home.platform().fire_navigation("web", {.url = "http://127.0.0.1:1/desktop/explorer/project/p",
                                                      .user_gesture = true, .main_frame = true}));
  EXPECT_FALSE(home.platform().fire_navigation(
      "web", {.url = "orvane://open?project=p&activity=a&view=workspace", .user_gesture = true, .main_frame = true}));
  ASSERT_TRUE(home.wait_for_events("project-opened", 1));
  EXPECT_EQ(home.platform().navigations().size(), navigations);
  EXPECT_EQ(home.platform().focus_requests("main"), 0);
  // The link asked for view=workspace, which hides the home view.
  EXPECT_FALSE(home.platform().view("web")->visible);
}

TEST(HomeView, NewWindowsGoToTheBrowser) {
  Attached home;
  home.platform().fire_new_window("web", "https://example.com/x?y=1");
  home.platform().fire_new_window("web", "ftp://example.com/x");
  ASSERT_TRUE(rt::wait_idle(std::chrono::seconds(20)));  // the opening runs on the blocking pool
  // Only the https address gets through. It is opened with its query, but logged without it.
  EXPECT_EQ(home.platform().opened(), std::vector<std::string>{"https://example.com/x?y=1"});
  auto lines = home.log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "external https://example.com/x"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "rejected new window: not a web page (ftp)"), lines.end());
}

TEST(HomeView, ViewStartsOnTheDefaultHomePageWithTheScript) {
  Attached home;
  auto web = home.platform().view("web");
  ASSERT_TRUE(web);
  EXPECT_EQ(web->url, "http://127.0.0.1:1/desktop/explorer");
  EXPECT_TRUE(web->visible);
  // The two literals join into a single script, so the semicolon after the first statement is
  // needed. The version is the one given to attach_web, and the try block keeps a page that denies
  // storage from raising an error.
  EXPECT_EQ(web->init_scripts,
            std::vector<std::string>{"window.__ORVANE_DESKTOP__ = Object.freeze({ version: '0.2.15' });"
                                     "try { localStorage.setItem('theme', 'light') } catch (e) {}"});
}

}  // namespace
}  // namespace orvane::home
