// The deployment client against the test class server: paths, queries,
// bodies and headers as sent, and the app id kept inside its path segment.
#include "deploy/platform.h"

#include <gtest/gtest.h>

#include <string>

#include "deploy/pack.h"
#include "support/classroom.h"
#include "util/files.h"

namespace orvane {
namespace {

// Drives deploy::Platform against a test class server that logs requests, then checks both what
// was sent and what the client made of the answer. Tests that talk to the server make their own
// Server, so their logs do not mix; the id encoding and the link rewriting are checked without
// one. Members are built in the order they are declared: the classroom needs the temporary
// folder's path and the platform needs the classroom's origin, so reordering them would break the
// set-up.
struct Server {
  files::TempDir temp = *files::TempDir::create("orvane-platform-");
  test_support::Classroom classroom{temp.path() / "classroom"};
  deploy::Platform platform{*url::parse(classroom.origin()), "sid=s1; theme=dark"};
};

TEST(AppIdSegment, EncodedAsOnePathSegment) {
  struct Case {
    const char* id;
    const char* segment;  // nullptr: refused
  } cases[] = {
      {"app-1", "app-1"},         {"a/b", "a%2Fb"},       {"a?b#c", "a%3Fb%23c"},
      {"a b%", "a%20b%25"},       {"앱", "%EC%95%B1"},    {"..a", "..a"},
      {"", nullptr},              {".", nullptr},         {"..", nullptr},
  };
  for (const auto& item : cases) {
    auto segment = deploy::app_id_segment(item.id);
    // Beside the empty id, only a whole "." or ".." is refused: percent-encoding leaves dots as
    // they are, and URL resolution would drop such a segment or climb a level. "..a" is an
    // ordinary name and passes unchanged.
    EXPECT_EQ(segment.has_value(), item.segment != nullptr) << item.id;
    // The expectation above does not stop the loop, so both sides are checked before the
    // comparison reads them.
    if (segment && item.segment) {
      EXPECT_EQ(*segment, item.segment) << item.id;
    }
  }
}

TEST(Platform, PrepareThenUploadWithAndWithoutCommit) {
  Server server;
  auto prepared = server.platform.prepare("p 1", "a\"1");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->url, server.classroom.url("/apps/app-1/"));
  EXPECT_EQ(prepared->base, "/apps/app-1/");
  const auto prepares = server.classroom.log_of("/api/desktop/apps/prepare");
  ASSERT_EQ(prepares.size(), 1u);
  // Compared as raw text, so key order counts: activityId comes first although prepare takes the
  // project first, and the quote inside the activity id arrives escaped.
  EXPECT_EQ(prepares[0]["body_raw"], R"({"activityId":"a\"1","projectId":"p 1"})");
  EXPECT_EQ(prepares[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(prepares[0]["headers"]["cookie"], "sid=s1; theme=dark");
  EXPECT_EQ(prepares[0]["headers"]["user-agent"], "Orvane/0.2.15");

  // The class server checks the archive: a real one is needed.
  std::string archive;
  {
    auto temp = *files::TempDir::create();
    (void)files::make_dirs(temp.path() / "public");
    (void)files::write_file(temp.path() / "public/index.html", "x");
    (void)files::write_file(temp.path() / "server.js", "x");
    archive = *deploy::pack(temp.path());
  }
  ASSERT_TRUE(server.platform.upload("app-1", std::string("abc 1&x"), archive));
  auto uploaded = server.platform.upload("app-1", std::nullopt, archive);
  ASSERT_TRUE(uploaded) << uploaded.error();
  EXPECT_EQ(uploaded->url, server.classroom.url("/apps/app-1/"));
  const auto uploads = server.classroom.log_of("/api/desktop/apps/app-1/versions");
  ASSERT_EQ(uploads.size(), 2u);
  // Query values are form-encoded, unlike path segments: the space becomes + rather than %20, and
  // & becomes %26 so that it cannot start a second parameter.
  EXPECT_EQ(uploads[0]["query_raw"], "commit=abc+1%26x");
  // Without a commit the parameter is left out altogether, not sent with an empty value.
  EXPECT_EQ(uploads[1]["query_raw"], "");
  EXPECT_EQ(uploads[1]["headers"]["content-type"], "application/gzip");
}

TEST(Platform, AnOddAppIdStaysInItsSegment) {
  Server server;
  auto uploaded = server.platform.upload("a/../b?c#d", std::nullopt, "bytes");
  ASSERT_FALSE(uploaded);
  EXPECT_EQ(uploaded.error(), "no app a/../b?c#d");
  const auto log = server.classroom.log();
  ASSERT_EQ(log.size(), 1u);
  // The slashes, ? and # are encoded, so the id neither climbs out through ".." nor opens a query
  // or fragment; the error text above shows it unencoded.
  EXPECT_EQ(log[0]["path"], "/api/desktop/apps/a%2F..%2Fb%3Fc%23d/versions");
  EXPECT_EQ(log[0]["query_raw"], "");

  auto refused = server.platform.upload_picture("..", {"x", "image/png"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the class server gave the unusable app id \"..\"");
  // Still the one request from before: the client refused ".." itself and sent nothing.
  EXPECT_EQ(server.classroom.log().size(), 1u);
}

TEST(Platform, ThumbnailIsSentWithItsType) {
  Server server;
  ASSERT_TRUE(server.platform.prepare("p", "a"));
  // The bytes begin like a PNG while the type says WebP, so the header check below shows that the
  // given type is sent, not one worked out from the content.
  ASSERT_TRUE(server.platform.upload_picture("app-1", {"\x89PNG", "image/webp"}));
  const auto sent = server.classroom.log_of("/api/desktop/apps/app-1/thumb");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "PUT");
  EXPECT_EQ(sent[0]["headers"]["content-type"], "image/webp");
  // Scripts a 500 with an empty body for this route, which leaves no server message to pass on;
  // the error is then made from the status code and its reason phrase.
  server.classroom.load_script({{"PUT /api/desktop/apps/app-1/thumb", {{{"status", 500}, {"body", ""}}}}});
  auto refused = server.platform.upload_picture("app-1", {"x", "image/png"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the server answered 500 Internal Server Error");
}

TEST(Platform, AbsoluteLinks) {
  const deploy::Platform platform(*url::parse("https://class.example/some/page?x=1"), "");
  deploy::AppInfo app;
  app.url = "/apps/a/";
  app.base = "/apps/a/";
  app.gallery = deploy::GalleryLinks{"/gallery/a", std::nullopt, std::string("1-2")};
  auto absolute = platform.absolute(app);
  EXPECT_EQ(absolute.url, "https://class.example/apps/a/");
  // base stays a path while url gains the origin, though both start from the same text.
  EXPECT_EQ(absolute.base, "/apps/a/");
  EXPECT_EQ(absolute.gallery->item_url, "https://class.example/gallery/a");
  EXPECT_FALSE(absolute.gallery->class_url);
  EXPECT_EQ(absolute.gallery->class_tag, "1-2");
  app.gallery->class_url = "https://Other.example/c";
  // A link that is already absolute keeps its own host instead of taking the platform's, but comes
  // back normalised, with Other.example in lower case.
  EXPECT_EQ(platform.absolute(app).gallery->class_url, "https://other.example/c");
}

}  // namespace
}  // namespace orvane
