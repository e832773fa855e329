// The home view's commands through the real dispatcher.
#include <gtest/gtest.h>

#include "home/links.h"
#include "support/home_app.h"

namespace orvane::home {
namespace {

using test_support::call;
using testing::HomeApp;

// HomeApp(false) builds the app without the `web` view; both commands must answer the same error
// rather than a success that changed nothing.
TEST(HomeCommands, WithoutTheViewTheyAreNotReady) {
  HomeApp home(false);
  EXPECT_EQ(call(home.app(), "go_home", json::object()), Result<std::string>(fail("home view not ready")));
  EXPECT_EQ(call(home.app(), "set_view", {{"view", "home"}}), Result<std::string>(fail("home view not ready")));
}

// The name is matched exactly: `Home` and the empty string hide the view just as `workspace` does,
// without an error. The cases share one app and run in order, so the last `home` shows that a
// hidden view comes back.
TEST(HomeCommands, SetViewShowsOnlyForHome) {
  HomeApp home;
  struct Case {
    const char* view;
    bool visible;
  };
  for (const Case& c : {Case{"workspace", false}, Case{"home", true}, Case{"Home", false}, Case{"", false},
                        Case{"home", true}}) {
    EXPECT_EQ(call(home.app(), "set_view", {{"view", c.view}}), Result<std::string>("null")) << c.view;
    EXPECT_EQ(home.platform().view("web")->visible, c.visible) << c.view;
  }
}

// The workspace link hides `web`; go_home must show it again on the explorer page of the server
// that link chose. The one event and the one focus request are the link's own, so a second of
// either would mean go_home had added it.
TEST(HomeCommands, GoHomeKeepsTheProjectAndUsesTheServerInUse) {
  HomeApp home;
  handle_link(home.app(), "orvane://open?server=http://127.0.0.1:1&project=p&activity=a&view=workspace", false,
              home.sink());
  std::string project = *call(home.app(), "current_project", json::object());
  EXPECT_EQ(call(home.app(), "go_home", json::object()), Result<std::string>("null"));
  EXPECT_EQ(home.platform().view("web")->url, "http://127.0.0.1:1/desktop/explorer");
  EXPECT_TRUE(home.platform().view("web")->visible);
  EXPECT_EQ(call(home.app(), "current_project", json::object()), Result<std::string>(project));
  EXPECT_EQ(home.events("project-opened").size(), 1u);
  EXPECT_EQ(home.platform().focus_requests("main"), 1);
}

// Reading a rejection does not consume it, hence the same question twice; the accepted link
// afterwards clears it.
TEST(HomeCommands, RejectionIsAnsweredUntilTheNextLink) {
  HomeApp home;
  handle_link(home.app(), "orvane://OPEN", false, home.sink());
  std::string expected = R"j({"error":"not an open link","notice":"링크를 열 수 없어요 (not an open link)"})j";
  EXPECT_EQ(call(home.app(), "link_rejection", json::object()), Result<std::string>(expected));
  EXPECT_EQ(call(home.app(), "link_rejection", json::object()), Result<std::string>(expected));
  handle_link(home.app(), "orvane://open?server=http://localhost:1", false, home.sink());
  EXPECT_EQ(call(home.app(), "link_rejection", json::object()), Result<std::string>("null"));
  EXPECT_EQ(call(home.app(), "current_project", json::object()), Result<std::string>("null"));
}

TEST(HomeCommands, OpenLink) {
  HomeApp home;
  EXPECT_EQ(call(home.app(), "open_link", {{"url", "https://example.com/a?b=1"}}), Result<std::string>("null"));
  EXPECT_EQ(call(home.app(), "open_link", {{"url", "mailto:x@example.com"}}),
            Result<std::string>(fail("not a web page (mailto)")));
  auto bad = call(home.app(), "open_link", {{"url", "nothing"}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("bad url: ")) << bad.error();
  home.platform().set_opener_answer(fail("no browser"));
  EXPECT_EQ(call(home.app(), "open_link", {{"url", "http://example.com"}}), Result<std::string>(fail("no browser")));
  EXPECT_EQ(home.platform().opened(), (std::vector<std::string>{"https://example.com/a?b=1", "http://example.com/"}));
}

}  // namespace
}  // namespace orvane::home
