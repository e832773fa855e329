/*
 * Sends links through handle_link in an app on the headless platform and reads back what they
 * changed: the server slot, the opened project, the stored refusal, the `web` view, focus
 * requests, events and log lines. The two table tests build a new HomeApp for each case, so
 * nothing carries over between links. The tests about sequences send several links to one app,
 * because what a refusal must leave alone only shows after an earlier link has set it. Events are
 * compared with the JSON of the stored state, which keeps what is announced and what is stored the
 * same.
 */
#include "home/links.h"

#include <gtest/gtest.h>

#include "support/home_app.h"
#include "lib/config.h"

namespace orvane::home {
namespace {

using testing::HomeApp;

// The server that a link without a usable `server` key falls back to. It is a std::string so that
// the expected addresses can be joined with `+`.
const std::string kDefault(testing::kTestServer);

// Gives the stored project in the form of the project-opened payload, where no project is the text
// `null`, so that state and event can be compared with the same expected string.
std::string project_json(HomeApp& home) {
  const auto opened = home.state().opened_project();
  return opened ? dump_json(to_json(*opened)) : "null";
}

// The counterpart for the stored refusal, matching the payload of link-rejected.
std::string rejected_json(HomeApp& home) {
  const auto rejected = home.state().rejection();
  return rejected ? dump_json(to_json(*rejected)) : "null";
}

// An accepted link must replace the server slot, the project and the view's page together, clear
// an old refusal, focus the main window once and send one event.
TEST(Links, AcceptedLinksFromTheSystem) {
  struct Case {
    const char* name;
    std::string link;
    std::string server;    // the server slot after the link
    std::string project;   // current project as JSON
    std::string page;      // where `web` was sent
    bool visible;
    std::string last_line;
  };
  // The longest id allowed; RefusedLinks has the same id with one character more.
  const std::string sixty_four(64, 'a');
  const Case cases[] = {
      {"home link", "orvane://open", kDefault, "null", kDefault + "/desktop/explorer", true, "opened home"},
      {"home link with an activity but no project", "orvane://open?activity=a1&view=workspace", kDefault, "null",
       kDefault + "/desktop/explorer", true, "opened home"},
      {"loopback server, no project", "orvane://open?server=http://127.0.0.1:5173/x", "http://127.0.0.1:5173", "null",
       "http://127.0.0.1:5173/desktop/explorer", true, "opened home"},
      {"project without a server", "orvane://open?project=p1&name=%20Web+%ED%95%9C%20",
       kDefault,
       R"({"id":"p1","name":"Web 한","server":")" + kDefault + R"(","activity":null,"view":"home"})",
       kDefault + "/desktop/explorer/project/p1", true,
       "navigated " + kDefault + "/desktop/explorer/project/p1 view=home"},
      {"workspace view with an activity", "orvane://open?server=http://localhost:8080&project=p-2&activity=a_1&activityName=Step&view=workspace",
       "http://localhost:8080",
       R"({"id":"p-2","name":"","server":"http://localhost:8080","activity":{"id":"a_1","name":"Step"},"view":"workspace"})",
       "http://localhost:8080/desktop/explorer/project/p-2", false,
       "navigated http://localhost:8080/desktop/explorer/project/p-2 view=workspace activity=a_1"},
      {"workspace view without an activity", "orvane://open?project=p&view=workspace", kDefault,
       R"({"id":"p","name":"","server":")" + kDefault + R"(","activity":null,"view":"home"})",
       kDefault + "/desktop/explorer/project/p", true, "navigated " + kDefault + "/desktop/explorer/project/p view=home"},
      {"a key given twice: the later wins", "orvane://open?project=first&project=second", kDefault,
       R"({"id":"second","name":"","server":")" + kDefault + R"(","activity":null,"view":"home"})",
       kDefault + "/desktop/explorer/project/second", true,
       "navigated " + kDefault + "/desktop/explorer/project/second view=home"},
      {"a server that is no URL means the default", "orvane://open?server=nonsense&project=p", kDefault,
       R"({"id":"p","name":"","server":")" + kDefault + R"(","activity":null,"view":"home"})",
       kDefault + "/desktop/explorer/project/p", true, "navigated " + kDefault + "/desktop/explorer/project/p view=home"},
      {"a project id of 64 characters", "orvane://open?project=" + sixty_four, kDefault,
       R"({"id":")" + sixty_four + R"(","name":"","server":")" + kDefault + R"(","activity":null,"view":"home"})",
       kDefault + "/desktop/explorer/project/" + sixty_four, true,
       "navigated " + kDefault + "/desktop/explorer/project/" + sixty_four + " view=home"},
      {"encoded keys and a path after the host", "orvane://open/ignored?%70roject=p%5F1", kDefault,
       R"({"id":"p_1","name":"","server":")" + kDefault + R"(","activity":null,"view":"home"})",
       kDefault + "/desktop/explorer/project/p_1", true, "navigated " + kDefault + "/desktop/explorer/project/p_1 view=home"},
  };
  for (const Case& c : cases) {
    HomeApp home;
    // Planted so that the later check for `null` proves something; in a new app there would be no
    // refusal to clear.
    home.state().set_rejected(rejection("earlier"));
    handle_link(home.app(), c.link, false, home.sink());
    // An accepted link fills the slot even when it names no server, with the default. The text
    // `none` turns an unset slot into a readable mismatch.
    EXPECT_EQ(home.server_slot().value_or("none"), c.server) << c.name;
    EXPECT_EQ(project_json(home), c.project) << c.name;
    EXPECT_EQ(rejected_json(home), "null") << c.name << ": an accepted link clears the refusal";
    auto web = home.platform().view("web");
    EXPECT_EQ(web->url, c.page) << c.name;
    EXPECT_EQ(web->visible, c.visible) << c.name;
    EXPECT_EQ(home.platform().focus_requests("main"), 1) << c.name;
    auto opened = home.events("project-opened");
    ASSERT_EQ(opened.size(), 1u) << c.name;
    EXPECT_EQ(opened[0].target, "main") << c.name;
    // Compared as text, so the order of the keys counts here too.
    EXPECT_EQ(opened[0].payload, c.project) << c.name;
    EXPECT_TRUE(home.events("link-rejected").empty()) << c.name;
    auto log = home.log();
    // Exactly two lines: the link as it was received, still encoded, then its outcome. The probe
    // that a navigation starts does not report through this sink.
    ASSERT_EQ(log.size(), 2u) << c.name;
    EXPECT_EQ(log[0], c.link) << c.name;
    EXPECT_EQ(log[1], c.last_line) << c.name;
  }
}

// A refused link changes nothing but the stored refusal. It sends one event and writes its two log
// lines, but it does not navigate, focus or touch the server slot.
TEST(Links, RefusedLinks) {
  struct Case {
    const char* name;
    std::string link;
    std::string error;
    std::optional<std::string> server;  // the server slot after the link: a refused link leaves it unset
  };
  const Case cases[] = {
      {"host in capitals", "orvane://OPEN?project=p", "not an open link", std::nullopt},
      {"host external", "orvane://external?url=https://example.com", "not an open link", std::nullopt},
      {"another scheme", "https://open/?project=p", "not an open link", std::nullopt},
      {"no host", "orvane:open?project=p", "not an open link", std::nullopt},
      {"https on loopback is not allowed", "orvane://open?server=https://127.0.0.1:5173&project=p",
       "server not allowed: https://127.0.0.1:5173 (this build follows " + kDefault + ")", std::nullopt},
      {"empty project id", "orvane://open?project=", "invalid project id", std::nullopt},
      {"project id of 65 characters", "orvane://open?project=" + std::string(65, 'a'), "invalid project id",
       std::nullopt},
      {"project id with a dot", "orvane://open?server=http://[::1]:9&project=a.b", "invalid project id", std::nullopt},
      {"project id with a non-ASCII letter", "orvane://open?project=%C3%A9", "invalid project id", std::nullopt},
      {"bad activity id", "orvane://open?project=p&activity=a/b", "invalid activity id", std::nullopt},
  };
  for (const Case& c : cases) {
    HomeApp home;
    handle_link(home.app(), c.link, false, home.sink());
    // Unset is not the same as the default server: a refused link must not write the default into
    // the slot either.
    EXPECT_EQ(home.server_slot(), c.server) << c.name;
    ASSERT_TRUE(home.state().rejection()) << c.name;
    EXPECT_EQ(home.state().rejection()->error, c.error) << c.name;
    // A refused server has a notice of its own wording, which
    // ServerNotAllowedNamesTheListAndKeepsTheSlot checks in full.
    if (!c.error.starts_with("server not allowed")) {
      EXPECT_EQ(home.state().rejection()->notice, "링크를 열 수 없어요 (" + c.error + ")") << c.name;
    }
    auto sent = home.events("link-rejected");
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0].payload, rejected_json(home)) << c.name;
    EXPECT_TRUE(home.events("project-opened").empty()) << c.name;
    EXPECT_TRUE(home.platform().navigations().empty()) << c.name;
    EXPECT_EQ(home.platform().focus_requests("main"), 0) << c.name;
    EXPECT_EQ(home.log(), (std::vector<std::string>{c.link, "rejected " + c.error})) << c.name;
  }
}

TEST(Links, ServerNotAllowedNamesTheListAndKeepsTheSlot) {
  HomeApp home;
  home.folders.environment.set("ORVANE_SERVER", "http://127.0.0.1:7000/");
  home.folders.environment.set("ORVANE_ALLOWED_SERVERS", " https://Class.Example:443/a ,");
  handle_link(home.app(), "orvane://open?server=https://class.example", false, home.sink());
  ASSERT_EQ(home.server_slot(), "https://class.example");
  // The refusal names the origin alone, without `/x`, and lists the default server ahead of the
  // allowed ones.
  handle_link(home.app(), "orvane://open?server=https://other.example/x&project=p", false, home.sink());
  EXPECT_EQ(home.server_slot(), "https://class.example");
  ASSERT_TRUE(home.state().rejection());
  EXPECT_EQ(home.state().rejection()->error,
            "server not allowed: https://other.example (this build follows http://127.0.0.1:7000, https://class.example)");
  EXPECT_EQ(home.state().rejection()->notice,
            "이 Orvane는 http://127.0.0.1:7000, https://class.example 전용이에요 · https://other.example 링크는 열 수 없어요");
  // The server in use is the one in the slot, although ORVANE_SERVER names another.
  EXPECT_EQ(current_server(home.app()), "https://class.example");
}

// A link refused after its server passed the allow test keeps the class
// server in use: an outside link cannot switch it by carrying a bad id.
TEST(Links, RefusedLinkKeepsTheServerInUse) {
  HomeApp home;
  handle_link(home.app(), "orvane://open?server=http://127.0.0.1:7001&project=p", false, home.sink());
  ASSERT_EQ(current_server(home.app()), "http://127.0.0.1:7001");
  // The first link has navigated already, so the count is compared with this value and not with
  // zero.
  const auto navigations = home.platform().navigations().size();
  // Port 1 instead of 7001 makes the check meaningful: had the server been stored before the id
  // was checked, current_server would now answer this one.
  handle_link(home.app(), "orvane://open?server=http://127.0.0.1:1&project=bad.id", false, home.sink());
  ASSERT_TRUE(home.state().rejection());
  EXPECT_EQ(home.state().rejection()->error, "invalid project id");
  EXPECT_EQ(current_server(home.app()), "http://127.0.0.1:7001");
  EXPECT_EQ(home.platform().navigations().size(), navigations);
}

// Three links on one app: the first opens project `p` with activity `a`, the refused second must
// leave both in place, and the home link then removes the project as well as the refusal that the
// second one left.
TEST(Links, RefusalKeepsTheOpenedProjectAndAHomeLinkClearsIt) {
  HomeApp home;
  handle_link(home.app(), "orvane://open?project=p&activity=a", false, home.sink());
  ASSERT_TRUE(opened_activity(home.app()));
  handle_link(home.app(), "orvane://open?project=bad.id", false, home.sink());
  auto still = opened_activity(home.app());
  ASSERT_TRUE(still);
  EXPECT_EQ(still->activity_id, "a");
  EXPECT_EQ(still->project.id, "p");
  handle_link(home.app(), "orvane://open", false, home.sink());
  EXPECT_FALSE(opened_activity(home.app()));
  EXPECT_EQ(home.events("project-opened").back().payload, "null");
  EXPECT_FALSE(home.state().rejection());
}

// An open project alone is not enough: opened_activity answers nothing until a link has named an
// activity too.
TEST(Links, ProjectWithoutActivityHasNoOpenedActivity) {
  HomeApp home;
  handle_link(home.app(), "orvane://open?project=p", false, home.sink());
  EXPECT_FALSE(opened_activity(home.app()));
}

// The limit counts characters and not bytes: each of the 250 syllables is 3 bytes in UTF-8, and
// 200 of them, 600 bytes, must remain. The two `+` in front decode to spaces and have to be
// trimmed before the cut; trimmed after it, they would have used up two places and left 198
// syllables.
TEST(Links, NamesAreTrimmedAndCutTo200Characters) {
  HomeApp home;
  std::string name;
  for (int i = 0; i < 250; ++i) name += "%ED%95%9C";  // 한
  handle_link(home.app(), "orvane://open?project=p&activity=a&activityName=++" + name, false, home.sink());
  auto opened = opened_activity(home.app());
  ASSERT_TRUE(opened);
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "한";
  EXPECT_EQ(opened->activity_name, expected);
}

// A link can be valid and still be refused because there is no `web` view to send anywhere. Its
// server must not reach the slot then, just as with a bad id, and a plain home link is refused for
// the same reason.
TEST(Links, WithoutTheViewTheServerIsKept) {
  HomeApp home(false);
  handle_link(home.app(), "orvane://open?server=http://localhost:1&project=p", false, home.sink());
  EXPECT_EQ(home.server_slot(), std::nullopt);
  ASSERT_TRUE(home.state().rejection());
  EXPECT_EQ(home.state().rejection()->error, "home view not ready");
  handle_link(home.app(), "orvane://open", false, home.sink());
  EXPECT_EQ(home.state().rejection()->error, "home view not ready");
}

// For a link that comes out of the `web` view itself, the project, its event and the view's
// visibility change as usual; only navigation and focus are left out. The workspace link hides the
// view and the home link shows it again, both without a page load.
TEST(Links, FromTheViewNeitherNavigatesNorFocuses) {
  HomeApp home;
  handle_link(home.app(), "orvane://open?project=p&activity=a&view=workspace", true, home.sink());
  EXPECT_TRUE(home.platform().navigations().empty());
  EXPECT_EQ(home.platform().focus_requests("main"), 0);
  EXPECT_FALSE(home.platform().view("web")->visible);
  ASSERT_EQ(home.events("project-opened").size(), 1u);
  handle_link(home.app(), "orvane://open", true, home.sink());
  EXPECT_TRUE(home.platform().navigations().empty());
  EXPECT_TRUE(home.platform().view("web")->visible);
  EXPECT_EQ(home.events("project-opened").back().payload, "null");
}

TEST(Links, BadLinkNamesTheParser) {
  HomeApp home;
  handle_link(home.app(), "not a link", false, home.sink());
  ASSERT_TRUE(home.state().rejection());
  // Just the prefix is fixed; what follows is the parser's own message, added to the failure
  // output to help when this breaks.
  EXPECT_TRUE(home.state().rejection()->error.starts_with("bad link: ")) << home.state().rejection()->error;
}

// An id has 1 to 64 characters out of ASCII letters, digits, `-` and `_`. Accepted links put the
// id into the page's path, where these characters need no escaping.
TEST(Links, IdRule) {
  EXPECT_TRUE(valid_id("aZ09-_"));
  EXPECT_TRUE(valid_id(std::string(64, 'x')));
  EXPECT_FALSE(valid_id(""));
  EXPECT_FALSE(valid_id(std::string(65, 'x')));
  EXPECT_FALSE(valid_id("a b"));
  EXPECT_FALSE(valid_id("é"));
}

}  // namespace
}  // namespace orvane::home
