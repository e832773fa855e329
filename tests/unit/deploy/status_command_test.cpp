// app_status against the test class server: the server's record with
// absolute links, isApp always from the folder.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace orvane {
namespace {

using deploy_test::DeployWorld;

// The encoding test alone passes its own ids; the other tests ask for p1 and a1.
json status_arguments(const std::string& dir, const std::string& project = "p1", const std::string& activity = "a1") {
  return {{"dir", dir}, {"projectId", project}, {"activityId", activity}};
}

// isApp follows the build script in package.json: a dev script alone gives false even when the
// server says true, and a build script gives true even when it says false.
TEST(AppStatus, ServerRecordWithTheFoldersOwnIsApp) {
  DeployWorld world;
  const std::string dir = world.activity.folder().string();
  // In the link rows a url or itemUrl that is a bare path gains the server's origin, while base
  // stays a path and a null classUrl stays null. An absolute url keeps its host, only lower-cased:
  // Apps.Example.com becomes apps.example.com. Fields the server left out, such as deployedAt or
  // gallery, come back as null.
  struct Case {
    const char* name;
    const char* manifest;  // the folder's package.json
    json reply;            // the class server's body
    std::string answer;
  } cases[] = {
      {"only canDeploy, folder is an app", R"({"scripts":{"build":"x"}})", {{"canDeploy", true}},
       R"({"app":null,"canDeploy":true,"isApp":true})"},
      {"server says app, folder has none", R"({"scripts":{"dev":"x"}})",
       {{"canDeploy", false}, {"isApp", true}}, R"({"app":null,"canDeploy":false,"isApp":false})"},
      {"server says no app, folder has one", R"({"scripts":{"build":"x"}})",
       {{"canDeploy", true}, {"isApp", false}}, R"({"app":null,"canDeploy":true,"isApp":true})"},
      {"links made absolute", R"({})",
       {{"canDeploy", true},
        {"app",
         {{"id", "x"}, {"title", "t"}, {"url", "/apps/x/"}, {"base", "/apps/x/"}, {"live", true}, {"disabled", false},
          {"gallery", {{"itemUrl", "/gallery/x"}, {"classUrl", nullptr}, {"classTag", "3-1"}}}}}},
       R"({"app":{"id":"x","title":"t","url":")" + world.classroom.url("/apps/x/") +
           R"(","base":"/apps/x/","live":true,"disabled":false,"deployedAt":null,"commitSha":null,)"
           R"("gallery":{"itemUrl":")" +
           world.classroom.url("/gallery/x") + R"(","classUrl":null,"classTag":"3-1"}},"canDeploy":true,"isApp":false})"},
      {"absolute url on another host kept", R"({})",
       {{"canDeploy", true},
        {"app",
         {{"id", "x"}, {"title", "t"}, {"url", "https://Apps.Example.com/x"}, {"base", "/b/"}, {"live", true},
          {"disabled", true}}}},
       R"({"app":{"id":"x","title":"t","url":"https://apps.example.com/x","base":"/b/","live":true,"disabled":true,)"
       R"("deployedAt":null,"commitSha":null,"gallery":null},"canDeploy":true,"isApp":false})"},
  };
  for (const auto& item : cases) {
    // The manifest is rewritten before each call and the expected isApp changes between rows, so
    // an answer remembered from an earlier row would fail here.
    world.activity.write("package.json", item.manifest);
    world.classroom.load_script({{"GET /api/desktop/apps/", {{{"json", item.reply}}}}});
    auto answer = world.call("app_status", status_arguments(dir));
    ASSERT_TRUE(answer) << item.name << ": " << answer.error();
    // The answer is compared as text, so the order of the keys and the written nulls are part of
    // what is checked.
    EXPECT_EQ(*answer, item.answer) << item.name;
  }
}

// The server's own words are passed on only when the body's "error" is a string. An error object,
// a page or an empty body falls back to the status number and its phrase. A 200 whose body can't
// be used gives the parser's message instead.
TEST(AppStatus, FailuresAreTexts) {
  DeployWorld world;
  const std::string dir = world.activity.folder().string();
  struct Case {
    const char* name;
    json entry;
    // Parser messages carry a position: {"app":null} is 12 characters long, so the missing field
    // is reported at column 12, the closing brace. An empty body ends at column 0.
    std::string error;
  } cases[] = {
      {"401 with an empty body", {{"status", 401}, {"body", ""}}, "the server answered 401 Unauthorized"},
      {"403 with an error text", {{"status", 403}, {"json", {{"error", "선생님이 막았어요"}}}}, "선생님이 막았어요"},
      {"403 with an error object", {{"status", 403}, {"json", {{"error", {{"message", "x"}}}}}},
       "the server answered 403 Forbidden"},
      {"403 with a page", {{"status", 403}, {"body", "<html>no</html>"}}, "the server answered 403 Forbidden"},
      {"599 without a phrase", {{"status", 599}, {"body", ""}}, "the server answered 599 <unknown status code>"},
      {"200 with an empty body", {{"status", 200}, {"body", ""}}, "EOF while parsing a value at line 1 column 0"},
      {"200 without canDeploy", {{"json", {{"app", nullptr}}}}, "missing field `canDeploy` at line 1 column 12"},
  };
  for (const auto& item : cases) {
    world.classroom.load_script({{"GET /api/desktop/apps/", {item.entry}}});
    auto answer = world.call("app_status", status_arguments(dir));
    ASSERT_FALSE(answer) << item.name;
    EXPECT_EQ(answer.error(), item.error) << item.name;
  }
  // The world's root is given in place of its activity folder, so the refusal concerns the folder
  // and not a reply of the server.
  auto outside = world.call("app_status", status_arguments(world.activity.root().string()));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "작업 폴더가 아니에요");
}

// Ids can hold characters that have a meaning in a query. In "p 1&x=y" the space becomes +, &
// becomes %26 and = becomes %3D, so the id stays one value and adds no parameter x.
TEST(AppStatus, IdsAreFormEncodedAndTheCookieSent) {
  DeployWorld world;
  auto answer = world.call("app_status", status_arguments(world.activity.folder().string(), "p 1&x=y", "a=1"));
  ASSERT_TRUE(answer) << answer.error();
  // This test loads no script and writes no package.json, so canDeploy comes from the class
  // server's usual reply and isApp is false.
  EXPECT_EQ(*answer, R"({"app":null,"canDeploy":true,"isApp":false})");
  const auto asked = world.classroom.log_of("/api/desktop/apps/");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["query_raw"], "projectId=p+1%26x%3Dy&activityId=a%3D1");
  // The value is the sid cookie that DeployWorld's constructor gave the platform.
  EXPECT_EQ(asked[0]["headers"]["cookie"], "sid=student-1");
}

TEST(AppStatus, NoSessionNoCookieHeader) {
  DeployWorld world;
  // Replaces the cookie set by DeployWorld's constructor with an empty list.
  world.test.platform->set_cookies(std::vector<shell::Cookie>{});
  auto answer = world.call("app_status", status_arguments(world.activity.folder().string()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "로그인이 필요해요");
  const auto asked = world.classroom.log_of("/api/desktop/apps/");
  // Having no session doesn't stop the request: it reaches the server once, and the call still
  // ends with the login text.
  ASSERT_EQ(asked.size(), 1u);
  // The header has to be absent, not present with an empty value.
  EXPECT_FALSE(asked[0]["headers"].contains("cookie"));
}

TEST(AppStatus, ServerSettingWithoutSchemeOrUnreachable) {
  DeployWorld world;
  // A host without a scheme can't serve as the base of a URL, so the call fails with the URL
  // parser's message.
  world.activity.env.environment.set("ORVANE_SERVER", "class.example");
  auto answer = world.call("app_status", status_arguments(world.activity.folder().string()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "relative URL without a base");

  // The setting is changed within the same world, so the second call passes only if the server
  // address is read again for each call. Nothing is expected to listen on port 1 of the loopback
  // address.
  world.activity.env.environment.set("ORVANE_SERVER", "http://127.0.0.1:1");
  answer = world.call("app_status", status_arguments(world.activity.folder().string()));
  ASSERT_FALSE(answer);
  // Only the start is compared, since the rest is the transport's own reason.
  EXPECT_TRUE(answer.error().starts_with("couldn't reach the server: ")) << answer.error();
}

TEST(AppStatus, ACookieThatIsNoHeaderValueIsNeverSent) {
  DeployWorld world;
  // z is no hex digit, so the escape ends at 01 and the value is three characters long, with a
  // control character in the middle that HTTP forbids in a header value.
  world.test.platform->set_cookies(std::vector<shell::Cookie>{{"sid", std::string("a\x01z"), "", "/"}});
  auto answer = world.call("app_status", status_arguments(world.activity.folder().string()));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("couldn't reach the server: ")) << answer.error();
  // The whole log is checked, not one path: the call fails before anything reaches the server,
  // though its text starts like that of an unreachable one.
  EXPECT_TRUE(world.classroom.log().empty());
}

}  // namespace
}  // namespace orvane
