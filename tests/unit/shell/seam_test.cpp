// The platform seam's rules and texts, and the headless platform keeping
// them as the GTK layer does.
#include "shell/seam.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "shell/headless.h"
#include "util/main_thread.h"
#include "util/rt.h"

namespace orvane::shell {
namespace {

TEST(Seam, SchemeOf) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // The scheme comes back in lower case, so callers can compare it directly. A colon is enough to
  // end it, as in about:blank, and a text without one has the empty scheme.
  const Case cases[] = {
      {"orvane-ui://localhost/index.html", "orvane-ui"},
      {"HTTPS://Example.com/", "https"},
      {"about:blank", "about"},
      {"no scheme here", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(scheme_of(c.url), c.expected) << c.url;
}

TEST(Seam, WindowPageUrl) {
  struct Case {
    const char* page;
    const char* expected;
  };
  // Slashes in front of the page are dropped before it is joined to the address, so both spellings
  // of index.html reach the same page, and an empty page gives the root.
  const Case cases[] = {
      {"index.html", "orvane-ui://localhost/index.html"},
      {"//index.html", "orvane-ui://localhost/index.html"},
      {"", "orvane-ui://localhost/"},
  };
  for (const Case& c : cases) {
    WindowEntry entry;
    entry.url = c.page;
    EXPECT_EQ(window_page_url(entry), c.expected) << c.page;
  }
}

TEST(Seam, ErrorTexts) {
  struct Case {
    const char* name;
    std::unexpected<std::string> failure;
    const char* expected;
  };
  const Case cases[] = {
      {"view", view_not_found("web"), "webview `web` not found"},
      {"window", window_not_found("side"), "window `side` not found"},
      {"label", label_taken("main"), "a webview with label `main` already exists"},
      {"command", command_not_found("nope"), "command nope not found"},
      {"exiting", app_exiting(), "the application is exiting"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.failure.error(), c.expected) << c.name;
}

// Two rules are compared over the same addresses. navigation_allowed judges by the kind of view,
// and check_navigate refuses a command that would send a child view to the interface's own pages.
TEST(Seam, WhatEachKindOfViewMayShow) {
  struct Case {
    const char* url;
    bool window_view;  // allowed in a window's own view
    bool child_view;   // allowed in a child view
  };
  // Only the scheme decides, whatever its case. A blob address made by our own page has the scheme
  // blob, so a child view may show it although orvane-ui stands inside it.
  const Case cases[] = {
      {"orvane-ui://localhost/index.html", true, false},
      {"ORVANE-UI://localhost/", true, false},
      {"http://127.0.0.1:5173/", true, true},
      {"https://class.example/", true, true},
      {"about:blank", true, true},
      {"blob:orvane-ui://localhost/1", true, true},
      {"data:text/plain,x", true, true},
      {"file:///etc/passwd", false, true},
      {"orvane://open?project=p", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(navigation_allowed(true, c.url), c.window_view) << c.url;
    EXPECT_EQ(navigation_allowed(false, c.url), c.child_view) << c.url;
    // For a child view the refusal follows from the scheme alone, so the expectation is worked out
    // here instead of having a column.
    EXPECT_EQ(check_navigate(false, c.url).has_value(), scheme_of(c.url) != kUiScheme) << c.url;
    // check_navigate accepts all these rows for a window's own view, even file:, which
    // navigation_allowed refuses above. One check does not replace the other.
    EXPECT_TRUE(check_navigate(true, c.url)) << c.url;
  }
  EXPECT_EQ(check_child_url("orvane-ui://localhost/").error(),
            "orvane-ui pages are shown only in the window's own view");
  EXPECT_EQ(check_set_bounds(true, "main").error(), "webview `main` fills its window");
  EXPECT_TRUE(check_set_bounds(false, "web"));
}

// A view reloads after its web process ends, but not a third time within a
// minute: ends a minute apart or more never add up.
TEST(Seam, AViewStopsReloadingAfterThreeProcessEndsInAMinute) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::vector<std::chrono::seconds> ends;  // seconds after the first end
    std::vector<bool> reloads;
  };
  // An end counts for less than a full minute. With ends at 0, 30 and 60 seconds the first is
  // exactly a minute old at the third, so two remain and the view reloads; with 0, 1 and 59 all
  // three count and it stops. Giving up is not final: at 63 seconds the ends at 0, 1 and 2 have
  // all aged out.
  const Case cases[] = {
      {"one end", {0s}, {true}},
      {"two quick ends", {0s, 1s}, {true, true}},
      {"the third within a minute", {0s, 1s, 59s}, {true, true, false}},
      {"a fourth after giving up", {0s, 1s, 2s, 3s}, {true, true, false, false}},
      {"the first is a minute old", {0s, 30s, 60s}, {true, true, true}},
      {"ends a minute apart", {0s, 60s, 120s, 180s}, {true, true, true, true}},
      {"a quiet minute after giving up", {0s, 1s, 2s, 63s}, {true, true, false, true}},
  };
  // A made-up time well after the clock's zero point. The rows pass their times in, so the test
  // neither sleeps nor depends on the real clock.
  const auto start = std::chrono::steady_clock::time_point{} + 1000h;
  for (const Case& c : cases) {
    // This list is the rule's memory between calls. It starts empty for each row, or the ends of
    // one row would count against the next.
    std::vector<std::chrono::steady_clock::time_point> ends;
    std::vector<bool> reloads;
    for (auto after : c.ends) reloads.push_back(reload_after_process_end(ends, start + after));
    EXPECT_EQ(reloads, c.reloads) << c.name;
  }
}

TEST(Seam, ProcessEndTexts) {
  // The line is made of the view's label, the reason and what was done about it: reloaded, or
  // stopped when the view gave up.
  EXPECT_EQ(process_end_line("main", {.why = ProcessEnd::crashed, .reloaded = true}),
            "main-process-ended crashed reloaded");
  EXPECT_EQ(process_end_line("web", {.why = ProcessEnd::out_of_memory, .reloaded = false}),
            "web-process-ended out-of-memory stopped");
  EXPECT_EQ(process_end_line("web", {.why = ProcessEnd::ended, .reloaded = true}), "web-process-ended ended reloaded");
  // The page tries its own address again; an address is never markup.
  std::string page = process_end_page(ProcessEnd::crashed, "http://class.test/a?b=1&c=\"<x>");
  // The ampersand, the quote and both angle brackets must be escaped. A bare quote would close the
  // href, and the rest of the address would be read as markup.
  EXPECT_NE(page.find("href=\"http://class.test/a?b=1&amp;c=&quot;&lt;x&gt;\""), std::string::npos) << page;
  EXPECT_NE(page.find("비정상 종료"), std::string::npos);
  // The reason chooses the wording, here the Korean word for memory, and an empty address still
  // gives a page.
  EXPECT_NE(process_end_page(ProcessEnd::out_of_memory, "").find("메모리"), std::string::npos);
}

// The headless platform answers as the GTK layer does.
TEST(Seam, TheHeadlessPlatformKeepsTheRules) {
  HeadlessPlatform platform;
  WindowEntry main;
  main.label = "main";
  main.url = "index.html";
  // The window comes first because a child view is added to a window that exists; the rows below
  // count on both main and web being there.
  ASSERT_TRUE(platform.create_window(main, {}));
  ChildView web;
  web.label = "web";
  web.url = "https://class.example/";
  ASSERT_TRUE(platform.add_child_view("main", web, {0, 44, 800, 600}));

  struct Case {
    const char* name;
    // Holds the outcome of a call already made: the calls run in the order of the rows while the
    // table is being filled, all on the same platform, so a new row can change what later ones
    // meet.
    Status status;
    const char* expected;  // "" for success
  };
  ChildView ours;
  ours.label = "ours";
  ours.url = "orvane-ui://localhost/index.html";
  ChildView stray;
  stray.label = "x";
  const Case cases[] = {
      {"a second window main", platform.create_window(main, {}), "a webview with label `main` already exists"},
      {"a child labelled web again", platform.add_child_view("main", web, {}),
       "a webview with label `web` already exists"},
      {"a child in no window", platform.add_child_view("side", stray, {}),
       "window `side` not found"},
      {"our pages in a child view", platform.add_child_view("main", ours, {}),
       "orvane-ui pages are shown only in the window's own view"},
      {"bounds of the window's own view", platform.set_view_bounds("main", {}), "webview `main` fills its window"},
      {"bounds of a child view", platform.set_view_bounds("web", {0, 44, 10, 10}), ""},
      {"bounds of no view", platform.set_view_bounds("gone", {}), "webview `gone` not found"},
      {"a child view sent to our pages", platform.navigate("web", "orvane-ui://localhost/"),
       "orvane-ui pages are shown only in the window's own view"},
      {"the window's view sent to our pages", platform.navigate("main", "orvane-ui://localhost/"), ""},
      {"no view to hide", platform.hide_view("gone"), "webview `gone` not found"},
      {"no window to focus", platform.focus_window("gone"), "window `gone` not found"},
  };
  for (const Case& c : cases) {
    if (*c.expected == '\0') {
      // The message is put together only when the check fails, so the error is not read from a
      // success.
      EXPECT_TRUE(c.status) << c.name << ": " << c.status.error();
    } else {
      // Stops the test here, since a success has no error for the next line to read.
      ASSERT_FALSE(c.status) << c.name;
      EXPECT_EQ(c.status.error(), c.expected) << c.name;
    }
  }
  // A user's gesture does not lift the rule: the first two are refused with one, and the last is
  // allowed without.
  EXPECT_FALSE(platform.fire_navigation("web", {.url = "orvane-ui://localhost/", .user_gesture = true}));
  EXPECT_FALSE(platform.fire_navigation("main", {.url = "file:///etc/passwd", .user_gesture = true}));
  EXPECT_TRUE(platform.fire_navigation("main", {.url = "http://127.0.0.1:5173/", .user_gesture = false}));
}

TEST(Seam, TheMainThreadIsTheMakersUntilALoopRuns) {
  HeadlessPlatform platform;
  EXPECT_EQ(platform.main_thread(), std::this_thread::get_id());
  // The spawned work runs on another thread, and waiting for it is allowed here because no loop is
  // running.
  EXPECT_NE(platform.main_thread(), rt::spawn([] { return std::this_thread::get_id(); }).get());
}

// Work that waits is refused on the loop's thread only while the loop runs.
TEST(Seam, TheRunningLoopsThreadCarriesTheMainThreadMark) {
  HeadlessPlatform platform;
  // Must come before run, which would otherwise have nothing to end it.
  platform.exit_when_ready(0);
  bool marked_in_loop = false;
  EXPECT_EQ(platform.run([&](RunEvent event) {
    // Read inside the event because the mark lasts only as long as the loop; the last check finds
    // it gone from the same thread.
    if (event == RunEvent::ready) marked_in_loop = rt::on_main_thread();
  }),
            0);
  EXPECT_TRUE(marked_in_loop);
  EXPECT_FALSE(rt::on_main_thread());
}

}  // namespace
}  // namespace orvane::shell
