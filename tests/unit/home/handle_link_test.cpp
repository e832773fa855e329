// Links of the `orvane` scheme on the headless platform, with the view `web`.
#include <gtest/gtest.h>

#include <sstream>

#include "support/environment.h"
#include "support/files.h"
#include "support/headless_app.h"
#include "home/links.h"
#include "home/state.h"
#include "runtime/activity_log.h"

namespace orvane::home {
namespace {

TEST(HandleLink, OutcomesOfOpenLinks) {
  struct Case {
    std::string link;
    bool from_view;
    std::string outcome;     // the second log line
    std::string navigated;   // where `web` went, "" for nowhere
    std::string event;       // "project-opened" or "link-rejected"
    std::string payload;
  };
  const std::string server = "http://127.0.0.1:9";
  const Case cases[] = {
      {"orvane://open", false, "opened home", server + "/desktop/explorer", "project-opened", "null"},
      {"orvane://open?project=p-1&name=%20Demo%20&activity=a_1&activityName=A&view=workspace", false,
       "navigated " + server + "/desktop/explorer/project/p-1 view=workspace activity=a_1",
       server + "/desktop/explorer/project/p-1", "project-opened",
       R"J({"id":"p-1","name":"Demo","server":"http://127.0.0.1:9","activity":{"id":"a_1","name":"A"},"view":"workspace"})J"},
      {"orvane://open?project=p-1&view=workspace", true, "navigated " + server + "/desktop/explorer/project/p-1 view=home",
       "", "project-opened",
       R"J({"id":"p-1","name":"","server":"http://127.0.0.1:9","activity":null,"view":"home"})J"},
      {"orvane://OPEN", false, "rejected not an open link", "", "link-rejected",
       R"J({"error":"not an open link","notice":"링크를 열 수 없어요 (not an open link)"})J"},
      {"orvane://open?project=p/1", false, "rejected invalid project id", "", "link-rejected",
       R"J({"error":"invalid project id","notice":"링크를 열 수 없어요 (invalid project id)"})J"},
      {"orvane://open?server=https%3A%2F%2Fother.example&project=p", false,
       "rejected server not allowed: https://other.example (this build follows http://127.0.0.1:9)", "",
       "link-rejected",
       R"J({"error":"server not allowed: https://other.example (this build follows http://127.0.0.1:9)","notice":"이 Orvane는 http://127.0.0.1:9 전용이에요 · https://other.example 링크는 열 수 없어요"})J"},
  };
  for (const Case& c : cases) {
    test_support::TempEnvironment data;
    ::setenv("ORVANE_SERVER", server.c_str(), 1);
    test_support::HeadlessApp app = test_support::headless_app();
    ASSERT_TRUE(app.app.create_window({.label = "main", .url = "index.html", .title = "Orvane", .width = 1100,
                                        .height = 720, .min_width = {}, .min_height = {},
                                        .create_at_start = false, .light_appearance = true},
                                       {}));
    ASSERT_TRUE(app.app.add_child_view("main", {.label = "web", .url = server + "/desktop/explorer",
                                                 .init_scripts = {}, .handlers = {}},
                                        {0, 44, 800, 600}));
    // The sink writes where the program's own does, the activity log, which
    // the probe of a navigated link writes to from its task as well.
    auto lines = std::make_shared<std::vector<std::string>>();
    handle_link(app.app, c.link, c.from_view, [lines](std::string_view line) {
      lines->emplace_back(line);
      runtime::append_activity_log(line);
    });
    ASSERT_GE(lines->size(), 2u) << c.link;
    EXPECT_EQ((*lines)[0], c.link);
    EXPECT_EQ((*lines)[1], c.outcome) << c.link;
    auto navigations = app.platform->navigations();
    EXPECT_EQ(navigations.empty() ? "" : navigations.back().second, c.navigated) << c.link;
    bool found = false;
    for (const auto& event : app.platform->events())
      if (event.event == c.event) {
        found = true;
        EXPECT_EQ(event.payload, c.payload) << c.link;
      }
    EXPECT_TRUE(found) << c.link << " sent no " << c.event;
    // Let a started probe end before the environment changes. It writes its
    // line before it sends its event, so once the event is there the log is
    // whole.
    bool probed = false;
    for (int i = 0; i < 600 && !c.navigated.empty() && !probed; ++i) {
      for (const auto& event : app.platform->events()) probed |= event.event == "home-server";
      if (!probed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(probed, !c.navigated.empty()) << c.link;
    // The probe's line and the outcome may come in either order; the link's
    // own line always comes before its outcome.
    std::vector<std::string> logged;
    std::istringstream log_text(test_support::read_whole(data.data / "deeplink.log"));
    for (std::string line; std::getline(log_text, line);) logged.push_back(line.substr(line.find(' ') + 1));
    const std::string unreachable = "unreachable " + server + ": ";
    std::vector<std::string> link_lines;
    std::size_t probe_lines = 0;
    for (const std::string& line : logged) {
      if (line.starts_with(unreachable)) ++probe_lines;
      else link_lines.push_back(line);
    }
    EXPECT_EQ(link_lines, (std::vector<std::string>{c.link, c.outcome})) << c.link;
    EXPECT_EQ(probe_lines, c.navigated.empty() ? 0u : 1u) << c.link;
    ::unsetenv("ORVANE_SERVER");
  }
}

TEST(ValidId, TheIdRule) {
  EXPECT_TRUE(valid_id("a"));
  EXPECT_TRUE(valid_id(std::string(64, 'x')));
  EXPECT_TRUE(valid_id("Project_1-b"));
  for (const char* bad : {"", "a b", "a/b", "한글", "a.b"}) EXPECT_FALSE(valid_id(bad)) << bad;
  EXPECT_FALSE(valid_id(std::string(65, 'x')));
}

}  // namespace
}  // namespace orvane::home
