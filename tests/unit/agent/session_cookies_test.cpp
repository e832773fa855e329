/*
 * Checks how session_cookies turns the answer of the platform's cookie store into the text of a
 * Cookie header, and that whatever goes wrong gives an empty string. The question is asked from a
 * second thread, because the thread that attached the view gets an empty answer without waiting.
 * The other cases replace the store's answer with an error, leave out the view, or hold the answer
 * back past the time limit.
 */
#include "agent/session_cookies.h"

#include <gtest/gtest.h>

#include "home/view.h"
#include "support/home_app.h"
#include "util/rt.h"

namespace orvane::agent {
namespace {

using home::testing::HomeApp;

// Blocks the calling thread until the other one has its answer, so a test can compare the result
// directly.
std::string from_another_thread(const shell::App& app, std::chrono::milliseconds limit = kCookieWaitLimit) {
  return rt::spawn([app, limit] { return session_cookies(app, *url::parse("http://127.0.0.1:1"), limit); }).get();
}

TEST(SessionCookies, HeaderInTheStoresOrder) {
  HomeApp home;
  EXPECT_EQ(from_another_thread(home.app()), "");
  home.platform().set_cookies(std::vector<shell::Cookie>{{"sid", "a=b c", "127.0.0.1", "/"},
                                                         {"theme", "light", "127.0.0.1", "/"}});
  // Values go out unescaped: the value "a=b c" keeps its equals sign and its space.
  EXPECT_EQ(from_another_thread(home.app()), "sid=a=b c; theme=light");
  home.platform().set_cookies(fail("store broken"));
  EXPECT_EQ(from_another_thread(home.app()), "");
}

TEST(SessionCookies, NoViewNoCookie) {
  HomeApp home(false);
  EXPECT_EQ(from_another_thread(home.app()), "");
}

// A platform whose cookie store never answers.
class SilentStore : public shell::HeadlessPlatform {
 public:
  // Keeps the callback instead of calling it, so the test decides when the answer comes.
  void cookies(std::string_view, std::string_view, std::function<void(Result<std::vector<shell::Cookie>>)> done) override {
    held_.push_back(std::move(done));
  }
  std::vector<std::function<void(Result<std::vector<shell::Cookie>>)>> held_;
};

TEST(SessionCookies, AnUnansweredQuestionGivesNoCookie) {
  auto platform = std::make_shared<SilentStore>();
  shell::App app(platform, std::make_shared<shell::StateRegistry>());
  ASSERT_TRUE(app.create_window(home::testing::main_entry(), {}));
  ASSERT_TRUE(app.add_child_view("main", home::testing::plain_web(), {0, 44, 800, 600}));
  // The short limit replaces kCookieWaitLimit to keep the test quick.
  EXPECT_EQ(from_another_thread(app, std::chrono::milliseconds(50)), "");
  // A late answer finds nobody waiting and does no harm.
  ASSERT_EQ(platform->held_.size(), 1u);
  // session_cookies has returned by now, so whatever the callback touches must outlive that call.
  platform->held_[0](std::vector<shell::Cookie>{{"sid", "late", "", "/"}});
}

TEST(SessionCookies, TheMainThreadNeverWaits) {
  HomeApp home(false);
  home.folders.environment.set("ORVANE_SERVER", "http://127.0.0.1:1");
  ASSERT_TRUE(home::attach_web(home.app(), "0.2.15", home.sink(), {}));
  home.platform().set_cookies(std::vector<shell::Cookie>{{"sid", "1", "", "/"}});
  // This thread attached the view: it is the main thread here.
  EXPECT_EQ(session_cookies(home.app(), *url::parse("http://127.0.0.1:1")), "");
  // The same store does answer another thread, so the empty result above came from the calling
  // thread.
  EXPECT_EQ(from_another_thread(home.app()), "sid=1");
}

}  // namespace
}  // namespace orvane::agent
