// The set-up hook on the headless platform.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <thread>

#include "support/environment.h"
#include "support/files.h"
#include "support/headless_app.h"
#include "support/poll.h"
#include "home/view.h"
#include "lib/run.h"
#include "lib/setup_hook.h"
#include "pty/state.h"
#include "util/rt.h"
#include "update/endpoint.h"

namespace orvane::run {
namespace {

// Calls setup_with on a headless app and checks what it builds and attaches: the window `main`,
// the child view `web` below the bar, the handlers of both views, the deep links and the update
// loop. A test adjusts the Harness's parts or platform, runs the set-up, then fires platform
// events and reads the log lines and the platform's records. Some handlers finish their work in
// tasks or on the blocking pool, so those results are awaited with a time limit. The last tests
// cover the log's lane, the terminals of a reloaded page and the program's exit status.
shell::WindowEntry entry(std::string label, std::string title = "Orvane") {
  return shell::WindowEntry{.label = std::move(label), .url = "index.html", .title = std::move(title),
                            .width = 1100, .height = 720, .min_width = 720, .min_height = 480,
                            .create_at_start = false, .light_appearance = true};
}

// The members are built before the constructor's body runs, so the app exists before ORVANE_SERVER
// is set. The tests rely on the address being read later than that, by the time setup_with opens
// the home view.
struct Harness {
  explicit Harness(std::string server = "http://127.0.0.1:9") {
    ::setenv("ORVANE_SERVER", server.c_str(), 1);
    ::unsetenv("ORVANE_UPDATE_ENDPOINT");
    parts.windows = {entry("main")};
    parts.version = "0.2.15";
    // Background tasks (the probe) may log after the test ended: the sink
    // owns what it writes to.
    parts.log = [record = record](std::string_view line) {
      std::lock_guard lock(record->mutex);
      record->lines.emplace_back(line);
    };
    // Without an endpoint no update loop starts; the test of that loop puts in the real function.
    parts.update_endpoint = [] { return std::optional<std::string>(); };
    // Points into this object, so a Harness has to stay in place while its parts are in use.
    parts.destinations = &destinations;
  }
  // The probes run as tasks and read the environment (curl's proxy
  // settings): wait until their events stop coming before changing it.
  ~Harness() {
    // Counts the probes' "home-server" events; the comparison adds 1 or 0.
    auto probes = [&] {
      int count = 0;
      for (const auto& event : app.platform->events()) count += event.event == "home-server";
      return count;
    };
    auto start = std::chrono::steady_clock::now();
    // No count equals -1, so at least two looks, 300 ms apart, are needed before the events can
    // seem settled.
    int seen = -1;
    while (std::chrono::steady_clock::now() < start + std::chrono::seconds(10)) {
      int now = probes();
      // A count of zero may mean that a probe has not reported yet, so it is accepted only after
      // two seconds. With one event at the first two looks the wait ends after about 300 ms; with
      // none it lasts a little over two seconds, and ten seconds bound it in either case.
      bool none_started = now == 0 && std::chrono::steady_clock::now() > start + std::chrono::seconds(2);
      if (now == seen && (now > 0 || none_started)) break;
      seen = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ::unsetenv("ORVANE_SERVER");
  }
  // Returns a copy made under the lock, because tasks may still add lines while a test reads.
  std::vector<std::string> log_lines() {
    std::lock_guard lock(record->mutex);
    return record->lines;
  }

  // Declared before the app, so the temporary environment is there first and is taken down after
  // it.
  test_support::TempEnvironment data;
  test_support::HeadlessApp app = test_support::headless_app();
  downloads::Destinations destinations;
  struct Record {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Record> record = std::make_shared<Record>();
  SetupParts parts;
};

TEST(SetupHook, UsesTheFirstEntryLabelledExactlyMain) {
  Harness h;
  // The titles tell the entries apart. The first two must be passed over, one for its label and
  // one for its case, and the later `main` must not replace the earlier one.
  h.parts.windows = {entry("other", "other"), entry("Main", "wrong case"), entry("main", "first"),
                     entry("main", "second")};
  ASSERT_TRUE(setup_with(h.app.app, h.parts));
  auto windows = h.app.platform->windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].title, "first");
}

TEST(SetupHook, StopsWithoutAMainEntry) {
  Harness h;
  h.parts.windows = {entry("Main"), entry("web")};
  auto done = setup_with(h.app.app, h.parts);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "main window config");
  // The missing entry has to be noticed before any window is made.
  EXPECT_TRUE(h.app.platform->windows().empty());
}

TEST(SetupHook, BuildsTheHomeViewBelowTheBar) {
  Harness h("http://127.0.0.1:9/ignored/path");
  // Scale 2 turns 2200 x 1440 physical pixels into 1100 x 720 logical ones. With the top 44 taken
  // by the bar, 676 remain for the view.
  h.app.platform->set_window_metrics(2.0, shell::PhysicalSize{2200, 1440});
  ASSERT_TRUE(setup_with(h.app.app, h.parts));
  auto web = h.app.platform->view("web");
  ASSERT_TRUE(web);
  EXPECT_EQ(web->window, "main");
  // Just the origin of the configured server is kept: its own path is replaced by the explorer's.
  EXPECT_EQ(web->url, "http://127.0.0.1:9/desktop/explorer");
  ASSERT_EQ(web->init_scripts.size(), 1u);
  EXPECT_EQ(web->init_scripts[0],
            "window.__ORVANE_DESKTOP__ = Object.freeze({ version: '0.2.15' });"
            "try { localStorage.setItem('theme', 'light') } catch (e) {}");
  EXPECT_EQ(web->init_scripts[0].size(), 124u);
  EXPECT_EQ(web->bounds.x, 0);
  EXPECT_EQ(web->bounds.y, 44);
  EXPECT_EQ(web->bounds.width, 1100);
  EXPECT_EQ(web->bounds.height, 676);
}

TEST(SetupHook, FallbackBoundsUntilTheWindowCanBeMeasured) {
  Harness h;
  h.app.platform->set_window_metrics(0.0, std::nullopt);  // geometry cannot be read
  ASSERT_TRUE(setup_with(h.app.app, h.parts));
  auto web = h.app.platform->view("web");
  ASSERT_TRUE(web);
  // When the window cannot be measured the view gets 800 x 600 below the bar rather than failing
  // the set-up.
  EXPECT_EQ(std::tie(web->bounds.x, web->bounds.y, web->bounds.width, web->bounds.height),
            std::make_tuple(0.0, 44.0, 800.0, 600.0));
  h.app.platform->set_window_metrics(1.0, shell::PhysicalSize{900, 600});
  // The resize event makes the view measure again: 600 at scale 1 less 44 gives 556.
  h.app.platform->fire_window_event("main", shell::WindowEvent::resized);
  web = h.app.platform->view("web");
  EXPECT_EQ(std::tie(web->bounds.x, web->bounds.y, web->bounds.width, web->bounds.height),
            std::make_tuple(0.0, 44.0, 900.0, 556.0));
  h.app.platform->set_window_metrics(1.0, shell::PhysicalSize{900, 30});
  h.app.platform->fire_window_event("main", shell::WindowEvent::scale_factor_changed);
  // 30 less 44 would be -14; the height stops at zero. This time a change of scale triggers the
  // measuring.
  EXPECT_EQ(h.app.platform->view("web")->bounds.height, 0.0);
}

TEST(SetupHook, StopsWhenTheServerHasNoOrigin) {
  // Without a scheme the text has no origin, so the set-up ends with an error and leaves no view
  // `web`.
  Harness h("class-server.example");
  auto done = setup_with(h.app.app, h.parts);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "valid server url");
  EXPECT_FALSE(h.app.platform->view("web"));
}

TEST(SetupHook, AttachesTheHandlersOfBothViews) {
  Harness h;
  ASSERT_TRUE(setup_with(h.app.app, h.parts));
  auto& platform = *h.app.platform;
  // `main`: downloads and new windows; `web`: page loads, navigation, downloads, new windows.
  platform.fire_new_window("main", "mailto:x@example.com");
  platform.fire_new_window("main", "https://example.com/a?b");
  platform.fire_page_load("web", shell::PageLoad::finished, "http://127.0.0.1:9/desktop/explorer");
  EXPECT_TRUE(platform.fire_navigation("web", {.url = "http://127.0.0.1:9/x", .user_gesture = true, .main_frame = true}));
  // False stops the page from loading the link. The app handles it instead, and its log line comes
  // from a task.
  EXPECT_FALSE(platform.fire_navigation("web", {.url = "orvane://open?project=p", .user_gesture = true, .main_frame = true}));
  // True lets the download go on. Its line names the scheme and host without port or path, then
  // the destination.
  EXPECT_TRUE(platform.fire_download("web", {.kind = shell::Download::Kind::requested, .url = "http://127.0.0.1:9/f",
                                             .destination = "/d/f", .final_path = std::nullopt, .success = false}));
  EXPECT_TRUE(platform.fire_download("main", {.kind = shell::Download::Kind::finished, .url = "http://127.0.0.1:9/f",
                                              .destination = "", .final_path = std::nullopt, .success = true}));
  EXPECT_TRUE(platform.geolocation_allowed("main", "orvane-ui://localhost/index.html"));
  EXPECT_TRUE(platform.geolocation_allowed("web", "http://127.0.0.1:9/desktop/explorer"));
  EXPECT_FALSE(platform.geolocation_allowed("web", "https://elsewhere.example/"));
  // The new window's page opens from the blocking pool and the orvane link
  // is handled by a task: wait for what they leave (bounded).
  const std::vector<std::string> expected = {"external https://example.com",
                                             "web-finished http://127.0.0.1:9/desktop/explorer",
                                             "download http://127.0.0.1 → /d/f", "download done http://127.0.0.1",
                                             "orvane://open?project=p"};
  // Looks for each line by itself, since the lines come from different tasks without a fixed order
  // and others may stand between them.
  auto missing_lines = [&] {
    std::vector<std::string> missing;
    const auto lines = h.log_lines();
    for (const std::string& line : expected)
      if (std::find(lines.begin(), lines.end(), line) == lines.end()) missing.push_back(line);
    return missing;
  };
  // Not asserted, so that after a timeout the loop below can still name each line that is missing.
  EXPECT_TRUE(test_support::wait_until([&] { return !platform.opened().empty() && missing_lines().empty(); }));
  EXPECT_EQ(platform.opened(), (std::vector<std::string>{"https://example.com/a?b"}));
  for (const std::string& line : missing_lines()) ADD_FAILURE() << "no line " << line;
}

TEST(SetupHook, StartLinksInOrderThenLaterLinks) {
  Harness h;
  h.app.platform->set_start_links(std::vector<std::string>{"orvane://open?project=a", "orvane://open?project=b"});
  ASSERT_TRUE(setup_with(h.app.app, h.parts));
  auto links_only = [&] {
    std::vector<std::string> links;
    // Leaves out whatever else was logged, so the comparison sees deep links alone and in their
    // order.
    for (const auto& line : h.log_lines())
      if (line.starts_with("orvane:")) links.push_back(line);
    return links;
  };
  // Read without a wait: the start links must have been logged before setup_with returns.
  EXPECT_EQ(links_only(), (std::vector<std::string>{"orvane://open?project=a", "orvane://open?project=b"}));

  // Three notifications that must leave nothing: a list with text that is no address, an object in
  // place of a list, and a list holding a number. Even the good links c to f in them are dropped.
  h.app.platform->deliver_links(R"(["orvane://open?project=c", "not a url", "orvane://open?project=d"])");
  h.app.platform->deliver_links(R"({"url": "orvane://open?project=e"})");
  h.app.platform->deliver_links(R"(["orvane://open?project=f", 7])");
  EXPECT_EQ(links_only().size(), 2u) << "a notification with one bad element is ignored whole";
  h.app.platform->deliver_links(R"(["orvane://open?project=g", "orvane://open?project=h"])");
  EXPECT_EQ(links_only(), (std::vector<std::string>{"orvane://open?project=a", "orvane://open?project=b",
                                                    "orvane://open?project=g", "orvane://open?project=h"}));
}

TEST(SetupHook, FailedStartLinksAreIgnored) {
  Harness h;
  h.app.platform->set_start_links(fail("no links"));
  // Links that cannot be read are no reason to stop the start-up; the hook still succeeds.
  EXPECT_TRUE(setup_with(h.app.app, h.parts));
}

TEST(SetupHook, UpdateLoopOnlyForAManifestUrl) {
  struct Case {
    const char* endpoint;  // nullptr: unset
    std::optional<std::string> expected;
  };
  // An address that cannot be parsed gives no loop, a proper one is taken as it is, and an unset
  // variable falls back to the manifest below the class server.
  const Case cases[] = {
      {"not a url", std::nullopt},
      {"https://updates.example/latest.json", "https://updates.example/latest.json"},
      {nullptr, "http://127.0.0.1:9/downloads/latest.json"},
  };
  for (const Case& c : cases) {
    Harness h;
    // Set after the Harness is made, because its constructor clears this variable.
    if (c.endpoint) ::setenv("ORVANE_UPDATE_ENDPOINT", c.endpoint, 1);
    EXPECT_EQ(update::endpoint(), c.expected) << (c.endpoint ? c.endpoint : "unset");
    // Shared with the callback, which may run from a task after this scope has been left. A
    // promise takes one value, so a second start would throw.
    auto started = std::make_shared<std::promise<std::string>>();
    h.parts.update_endpoint = update::endpoint;
    h.parts.update_start = [started](const shell::App&, std::string url) { started->set_value(url); };
    ASSERT_TRUE(setup_with(h.app.app, h.parts));
    auto future = started->get_future();
    if (c.expected) {
      ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_EQ(future.get(), *c.expected);
    } else {
      // Shows that nothing starts within 200 ms. The limit is short because this case waits it out
      // in full.
      EXPECT_EQ(future.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    }
    ::unsetenv("ORVANE_UPDATE_ENDPOINT");
  }
}

// The program's sink for the window's handlers hands each line to the
// activity log's lane: a handler returns at once however long the file
// takes (here a pipe in its place, whose every open waits for a reader), and
// the lines reach the file in the order the handlers ran.
TEST(SetupHook, TheHandlersLogLinesAreWrittenOffTheirThreadInOrder) {
  Harness h;
  // Replaces the recording sink with the program's own, so this test reads the file and not
  // log_lines().
  h.parts.log = program_setup_parts().log;
  const std::filesystem::path log_file = h.data.data / "deeplink.log";
  std::filesystem::create_directories(h.data.data);
  // Made before the set-up, so that a line logged during it meets the pipe and not a plain file.
  ASSERT_EQ(::mkfifo(log_file.c_str(), 0600), 0);
  ASSERT_TRUE(setup_with(h.app.app, h.parts));
  auto& platform = *h.app.platform;

  struct Case {
    const char* handler;
    std::function<void()> fire;
    std::string line;  // what the file gets, after its time stamp
  };
  // Listed in the order in which they are fired, which is also the order expected in the file. The
  // page load's line loses "?code=1", and the navigation is rejected because it came without a
  // user's click.
  const Case cases[] = {
      {"page load", [&] { platform.fire_page_load("web", shell::PageLoad::started, "http://127.0.0.1:9/desktop/explorer?code=1"); },
       "web-started http://127.0.0.1:9/desktop/explorer"},
      {"navigation", [&] { platform.fire_navigation("web", {.url = "orvane://external?url=https%3A%2F%2Fa.example%2F", .user_gesture = false, .main_frame = true}); },
       fmt::format("rejected external: {}", home::kNoUserClick)},
      {"deep link", [&] { platform.deliver_links(R"(["orvane://open?project=p"])"); }, "orvane://open?project=p"},
      {"download", [&] { platform.fire_download("web", {.kind = shell::Download::Kind::requested, .url = "http://127.0.0.1:9/f",
                                                        .destination = "/d/f", .final_path = std::nullopt, .success = false}); },
       "download http://127.0.0.1 → /d/f"},
  };
  for (const Case& c : cases) {
    std::atomic<bool> returned = false;
    // On a thread of its own, a handler that waits on the pipe shows up as a timeout instead of
    // blocking the test.
    std::thread handler([&] {
      c.fire();
      returned = true;
    });
    const bool at_once = test_support::wait_until([&] { return returned.load(); }, std::chrono::seconds(10));
    if (!at_once) {
      // Let the waiting open through, so the thread can end.
      const int reader = ::open(log_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      handler.join();
      if (reader >= 0) ::close(reader);
    } else {
      handler.join();
    }
    EXPECT_TRUE(at_once) << "the " << c.handler << " handler waited for the activity log";
  }

  // With O_NONBLOCK the open returns even if no writer is there, and a read of the empty pipe
  // returns instead of waiting. That ends the inner read loop, and wait_until can try again.
  const int reader = ::open(log_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string text;
  auto has_every_line = [&] {
    char buffer[4096];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    // The blank before and the newline after make sure that the whole line behind the time stamp
    // is matched.
    for (const Case& c : cases)
      if (text.find(" " + c.line + "\n") == std::string::npos) return false;
    return true;
  };
  const bool written = test_support::wait_until(has_every_line, std::chrono::seconds(30));
  // The reader is still open during this wait, so a writer that is just opening the pipe can
  // finish. The pipe is removed and closed after that.
  EXPECT_TRUE(rt::wait_idle(std::chrono::seconds(30)));
  ::unlink(log_file.c_str());  // a later line makes a plain file
  ::close(reader);
  // Asserted after the clean-up, so a failure here leaves no pipe behind.
  ASSERT_TRUE(written) << text;
  std::size_t at = 0;
  for (const Case& c : cases) {
    const std::size_t found = text.find(" " + c.line + "\n", at);
    EXPECT_NE(found, std::string::npos) << "the " << c.handler << " handler's line is out of order in:\n" << text;
    // The next search starts at this line, so one that was written earlier than its predecessor is
    // not found and gets reported.
    if (found != std::string::npos) at = found;
  }
}

// The page's end is counted when it is heard, not when the pool gets to
// ending its terminals: a reloaded page's first terminal, registered while
// every worker of the pool is busy, is not ended with the old page's.
TEST(SetupHook, AReloadedPagesFirstTerminalOutlivesTheOldPagesEnd) {
  test_support::HeadlessApp test = test_support::headless_app();
  auto terminals = test.app.state<pty::PtyState>();
  ASSERT_TRUE(terminals);
  // Makes a session whose close does nothing but set the flag. The closure shares ownership of the
  // flag, so it stays valid however long the session is kept.
  auto closed = [](std::shared_ptr<std::atomic<bool>> flag) {
    auto session = std::make_shared<pty::Session>();
    session->close = [flag] { flag->store(true); };
    return session;
  };
  auto old_closed = std::make_shared<std::atomic<bool>>(false);
  // Registered under the page number that is current before the end is heard.
  ASSERT_TRUE(terminals->add(terminals->new_id(), closed(old_closed), terminals->page()));

  std::latch release(1);
  // One waiting task for each worker fills the pool, so whatever the page's end queues cannot run
  // yet. The tasks hold a reference to the latch, which therefore has to outlive them.
  for (std::size_t worker = 0; worker < rt::kBlockingLimit; ++worker) rt::spawn_blocking([&release] { release.wait(); });
  // Must move on to the next page number at once, although the work of ending the old terminals is
  // still held up.
  on_page_process_end(test.app, shell::ProcessEnded{}, {});
  // The reloaded page's first terminal, as pty_spawn registers it.
  auto new_closed = std::make_shared<std::atomic<bool>>(false);
  const std::uint32_t id = terminals->new_id();
  // The page number is read after the end was heard, so it belongs to the new page. The result is
  // kept and checked later: leaving the test here would destroy the latch while the workers still
  // wait on it.
  const bool added = terminals->add(id, closed(new_closed), terminals->page());
  release.count_down();
  // Waits until the held-up ending has run. Before that the flags would prove nothing, and the
  // latch could not be given up.
  ASSERT_TRUE(rt::wait_idle(std::chrono::seconds(20)));

  EXPECT_TRUE(old_closed->load()) << "the old page's terminal was not ended";
  EXPECT_TRUE(added);
  EXPECT_FALSE(new_closed->load()) << "the old page's end ended the new page's terminal";
  // The new terminal must also still be registered, not merely left unclosed.
  EXPECT_TRUE(terminals->find(id));
}

TEST(SetupHook, TheProgramStopsWith101WithoutAValidServer) {
  test_support::TempEnvironment data;
  ::setenv("ORVANE_SERVER", "bare-host", 1);
  lib::StartHooks hooks;
  hooks.inner = [] {
    shell::AppContext context;
    context.version = "0.2.15";
    context.windows = {entry("main")};
    return context;
  };
  // Fills in just the windows and the version, because the set-up is expected to stop at the
  // server's address.
  hooks.setup = [](shell::App app) {
    SetupParts parts;
    parts.windows = {entry("main")};
    parts.version = "0.2.15";
    return setup_with(app, parts);
  };
  hooks.on_run_event = [](shell::App, shell::RunEvent) {};
  testing::internal::CaptureStderr();
  int status = lib::run_with([] { return std::make_shared<shell::HeadlessPlatform>(); }, {"orvane"}, hooks);
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  // Searches for the message instead of comparing the whole text, so other lines on standard error
  // do no harm.
  EXPECT_NE(errors.find("Failed to setup app: valid server url"), std::string::npos) << errors;
  ::unsetenv("ORVANE_SERVER");
}

}  // namespace
}  // namespace orvane::run
