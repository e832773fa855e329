// The preview tools against a page report served by the test class server
// (standing in for the development server), and the screenshot's answer
// through agent_capture_done.
#include "agent/tools/preview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "support/classroom.h"
#include "agent/recording_host.h"
#include "support.h"
#include "util/text.h"

namespace orvane {
namespace {

using agent_tools_test::Activity;
using std::chrono::milliseconds;

// The values are given by position, so they must stay in the order in which PreviewWaits declares
// its members. Every tool call in these tests passes this set.
const agent::PreviewWaits kShortWaits{milliseconds(10), milliseconds(10), milliseconds(5'000), milliseconds(3'000)};

// One scripted reply of the page report. The blanks around the text are there on purpose: the
// tests expect "Hello\nthere", so the tool has to trim the ends and keep the inner line break.
json report(const std::string& page) {
  return {{"json", {{"page", page}, {"title", "My app"}, {"text", "  Hello\nthere  "}}}};
}

struct PreviewFixture {
  // Must stay the first member: the class server below takes its folder from activity.root(), and
  // members are built in the order of their declaration.
  Activity activity;
  test_support::Classroom server{activity.root() / "classroom"};
  // The id 4 comes back in the tests, as "id" in the host's events and as the "4-" that a capture
  // token starts with.
  agent::RecordingHost host{4};
  agent::CallEnv env;

  PreviewFixture() {
    // The server's origin is known only once it has been built, so the address file is written
    // here and not by each test.
    activity.write(".orvane/dev-url", server.origin() + "\n");
    env.folder = activity.folder();
    env.client = std::make_shared<const agent::HttpClient>();
    // Without this a screenshot is refused before the preview is asked; Refusals switches it off
    // to see that.
    env.images = true;
  }
  agent::ToolResult page(const json& arguments) {
    return agent::preview_page(agent::run_link(host), arguments, env, kShortWaits);
  }
  agent::ToolResult screenshot(const json& arguments) {
    return agent::preview_screenshot(agent::run_link(host), arguments, env, kShortWaits);
  }
  std::string report_address() const { return server.url("/__orvane/page"); }
};

TEST(DevUrl, FileForms) {
  Activity activity;
  EXPECT_FALSE(agent::dev_url(activity.folder())) << "no file";
  activity.write(".orvane/dev-url", "\n");
  EXPECT_FALSE(agent::dev_url(activity.folder())) << "only a line break";
  // The blank in front and the line break are dropped, but the slash at the end stays part of the
  // address.
  activity.write(".orvane/dev-url", " http://127.0.0.1:5173/\n");
  EXPECT_EQ(agent::dev_url(activity.folder()), "http://127.0.0.1:5173/");
}

// A folder or a pipe at the name is no address: never an exception, never a
// wait for a writer.
TEST(DevUrl, AFolderOrAPipeIsNoAddress) {
  Activity activity;
  const std::filesystem::path file = activity.folder() / ".orvane" / "dev-url";
  // Creating a folder below the name makes dev-url itself a folder, and one that is not empty, so
  // it takes remove_all to clear the name for the pipe.
  std::filesystem::create_directories(file / "inside");
  EXPECT_FALSE(agent::dev_url(activity.folder())) << "a folder";
  std::filesystem::remove_all(file);
  // Opening a pipe for reading normally blocks until a writer opens it, and none ever does here,
  // so a plain open in dev_url would hang the test.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(agent::dev_url(activity.folder())) << "a pipe";
}

// Blanks around the path go first, then a slash is put in front if there is none. A slash at the
// end is kept: " /about/ " gives "/about/", while "about" gives "/about".
TEST(RouteOf, Forms) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"}, {"  ", "/"}, {"about", "/about"}, {" /about/ ", "/about/"}, {"/", "/"}, {"a/b", "/a/b"}};
  for (const auto& [path, route] : cases) EXPECT_EQ(agent::route_of(path), route) << "[" << path << "]";
}

TEST(PreviewPage, WithoutADevServer) {
  Activity activity;
  agent::RecordingHost host;
  agent::CallEnv env;
  env.folder = activity.folder();
  const auto result = agent::preview_page(agent::run_link(host), json::object(), env, kShortWaits);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "The dev server isn't running yet (Orvane starts it; see .orvane/dev.log).");
  EXPECT_TRUE(host.events().empty());
}

TEST(PreviewPage, NotFoundIsRetriedThenTheReportAnswers) {
  PreviewFixture fixture;
  // Two replies of 404 are passed over and the third request gets the report. Its page "/about/"
  // is accepted for the route "/about", so a slash at the end makes no difference to the match.
  fixture.server.load_script({{"GET /__orvane/page", {{{"status", 404}}, {{"status", 404}}, report("/about/")}}});
  const auto result = fixture.page({{"path", "about"}});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.text, "Preview page /about/ \u2014 title: My app\n\nHello\nthere");
  EXPECT_EQ(fixture.server.log_of("/__orvane/page").size(), 3u);
  // The preview is sent to the route once, in the form route_of gives it, and the retries do not
  // send it again.
  EXPECT_EQ(fixture.host.events(), (std::vector<json>{{{"id", 4}, {"kind", "preview-go"}, {"path", "/about"}}}));
}

TEST(PreviewPage, Answers) {
  struct Case {
    const char* name;
    // Cases with one reply but four requests rely on the server repeating the last reply of its
    // script.
    json script;  // replies of the page report, in order
    json arguments;
    bool ok;
    std::string text;  // "{report}" stands for the report's address
    std::size_t requests;
  };
  const std::string no_snapshot_tail =
      ". The preview may not be showing the app, or this folder's starter is older (its dev plugin reports nothing). "
      "The student's screen is in the Preview card.";
  // A 404, a report of another route and a body that is no report are each asked for again, and
  // the fourth try is the last. A 500 is final after one request. In the last case the page is the
  // number 3, which reads as empty just like the absent title and text.
  const Case cases[] = {
      {"another route four times", json::array({report("/")}), {{"path", "/about"}}, false,
       "No page snapshot: the preview shows /, not /about" + no_snapshot_tail, 4},
      {"the route / accepts any page", json::array({report("/other")}), {{"path", ""}}, true,
       "Preview page /other \u2014 title: My app\n\nHello\nthere", 1},
      {"no path accepts any page", json::array({report("/x")}), json::object(), true,
       "Preview page /x \u2014 title: My app\n\nHello\nthere", 1},
      {"an HTML page is no report", json::array({{{"body", "<html></html>"}}}), json::object(), false,
       "No page snapshot: " + no_snapshot_tail, 4},
      {"always 404", json::array({{{"status", 404}}}), json::object(), false,
       "No page snapshot: no snapshot yet" + no_snapshot_tail, 4},
      {"a 500 ends at once", json::array({{{"status", 500}}}), json::object(), false,
       "the dev server answered 500 Internal Server Error for {report}", 1},
      {"missing keys are empty", json::array({{{"json", {{"page", 3}}}}}), json::object(), true,
       "Preview page  \u2014 title: \n\n", 1},
  };
  PreviewFixture fixture;
  for (const auto& c : cases) {
    fixture.server.load_script({{"GET /__orvane/page", c.script}});
    // All cases share one server, so its log may hold earlier requests. Counting right before the
    // call makes the difference below this case's requests alone.
    const std::size_t before = fixture.server.log_of("/__orvane/page").size();
    const auto result = fixture.page(c.arguments);
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_EQ(result.text, text::replace(c.text, "{report}", fixture.report_address())) << c.name;
    EXPECT_EQ(fixture.server.log_of("/__orvane/page").size() - before, c.requests) << c.name;
  }
}

TEST(PreviewPage, AServerThatIsGoneAnswersTheAddressAndTheError) {
  Activity activity;
  // Nothing is expected to listen on port 1, so the connection fails at once instead of running
  // into a wait.
  activity.write(".orvane/dev-url", "http://127.0.0.1:1");
  agent::RecordingHost host;
  agent::CallEnv env;
  env.folder = activity.folder();
  const auto result = agent::preview_page(agent::run_link(host), json::object(), env, kShortWaits);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.text.starts_with("http://127.0.0.1:1/__orvane/page: connect")) << result.text;
}

// Answers every "capture" event of the host with `answer` (image, error).
class Capturer {
 public:
  // The thread copies the image and the error but refers to the host, so the host must outlive
  // this object. The tests declare the Capturer after the host, which destroys it first.
  Capturer(const agent::RecordingHost& host, std::optional<std::string> image, std::optional<std::string> error,
           int answers_per_token = 1)
      : thread_([=, this, &host] {
          // Counts the captures already answered, so that each poll goes on with the new ones and
          // no token is handled twice.
          std::size_t handled = 0;
          while (!stop_) {
            const auto captures = host.events_of("capture");
            for (; handled < captures.size(); ++handled) {
              for (int i = 0; i < answers_per_token; ++i) {
                agent::agent_capture_done(*host.state(), captures[handled]["token"], i == 0 ? image : std::optional<std::string>("data:image/png;base64,second"), error);
              }
            }
            std::this_thread::sleep_for(milliseconds(10));
          }
        }) {}
  // The thread has to be joined before its member is destroyed, since destroying a joinable
  // std::thread ends the program.
  ~Capturer() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before the thread, which reads it as soon as it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(PreviewScreenshot, ThePictureComesBackAsAnImageMessage) {
  PreviewFixture fixture;
  // The prefix has 22 characters, so the whole string has 10,239, one less than 10 KB. The
  // expected "9 KB" shows that the length of the data URL is what counts, divided by 1024 and
  // rounded down.
  const std::string picture = "data:image/png;base64," + std::string(10'239 - 22, 'A');
  Capturer capturer(fixture.host, picture, std::nullopt, 2);
  const auto result = fixture.screenshot({{"path", "about"}});
  EXPECT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, "Screenshot taken (9 KB); it follows this result as an image.");
  ASSERT_TRUE(result.image);
  // The picture travels as a complete user message, and its text names the path as the caller
  // wrote it, "about", without the slash of the route.
  EXPECT_EQ(*result.image,
            (json{{"role", "user"},
                  {"content", {{{"type", "text"}, {"text", "[Orvane] The preview as the student sees it now (about):"}},
                               {{"type", "image_url"}, {"image_url", {{"url", picture}}}}}}}));
  const auto events = fixture.host.events();
  ASSERT_EQ(events.size(), 2u);
  // The order matters: the preview must be sent to the route before the capture is asked for, or
  // the picture could show the page before it.
  EXPECT_EQ(events[0]["kind"], "preview-go");
  EXPECT_EQ(events[1]["kind"], "capture");
  const std::string token = events[1]["token"];
  EXPECT_TRUE(token.starts_with("4-")) << token;
  EXPECT_EQ(fixture.host.state()->capture_count(), 0u) << "the second answer for the token found nothing";
}

TEST(PreviewScreenshot, Refusals) {
  struct Case {
    const char* name;
    std::optional<std::string> image;
    std::optional<std::string> error;
    std::string text;
  };
  // An error from the page is passed on word for word. An image that is no data URL gets the same
  // answer as no image at all.
  const Case cases[] = {
      {"the page's error", std::nullopt, "preview frame missing", "preview frame missing"},
      {"not a picture", "https://example.com/a.png", std::nullopt, "no picture: the preview isn't showing the app"},
      {"nothing at all", std::nullopt, std::nullopt, "no picture: the preview isn't showing the app"},
  };
  for (const auto& c : cases) {
    Activity activity;
    // An address on file is enough here: no server stands behind it, and the answers still come
    // from the Capturer.
    activity.write(".orvane/dev-url", "http://127.0.0.1:1\n");
    agent::RecordingHost host;
    agent::CallEnv env;
    env.folder = activity.folder();
    env.images = true;
    Capturer capturer(host, c.image, c.error);
    const auto result = agent::preview_screenshot(agent::run_link(host), json::object(), env, kShortWaits);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_FALSE(result.image) << c.name;
  }

  PreviewFixture fixture;
  // The address is still on file here, so the refusal can only come from the missing image
  // support. Below it is the other way round.
  fixture.env.images = false;
  EXPECT_EQ(fixture.screenshot(json::object()).text,
            "This model takes no images; use preview_page for the page's text instead.");
  std::filesystem::remove(fixture.activity / ".orvane/dev-url");
  fixture.env.images = true;
  EXPECT_EQ(fixture.screenshot(json::object()).text, std::string(agent::kNoDevServer));
  EXPECT_TRUE(fixture.host.events().empty());
}

TEST(PreviewScreenshot, NoAnswerInTimeAndALateAnswerIsDropped) {
  PreviewFixture fixture;
  // No Capturer runs in this test, so the call returns only when its wait for an answer has run
  // out.
  const auto result = fixture.screenshot(json::object());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "No screenshot: the preview didn't answer in time (is it showing the app?).");
  const auto captures = fixture.host.events_of("capture");
  ASSERT_EQ(captures.size(), 1u);
  // The token was given up with the time-out. A late answer must neither fail nor leave an entry
  // behind.
  agent::agent_capture_done(*fixture.host.state(), captures[0]["token"], "data:image/png;base64,AA", std::nullopt);
  EXPECT_EQ(fixture.host.state()->capture_count(), 0u);
}

}  // namespace
}  // namespace orvane
