// The fetch_url tool against the test class server's fetch pages.
#include "agent/tools/fetch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "support/classroom.h"
#include "support/environment.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Runs the tool against one local server that lives for the whole suite. Its request log therefore
// grows from test to test, and a test that reads it has to allow for the entries of others.
class FetchUrl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = std::make_unique<test_support::TempEnvironment>();
    server_ = std::make_unique<test_support::Classroom>(temp_->root / "server");
  }
  static void TearDownTestSuite() {
    // The server goes first, since its folder lies inside the temporary environment.
    server_.reset();
    temp_.reset();
  }
  // Gives the tool a client with a user agent of its own, which SendsItsOwnUserAgent needs: it
  // shows that the tool's header is sent in place of the client's.
  static agent::ToolResult fetch(const std::string& url) {
    agent::CallEnv env;
    env.client = std::make_shared<const agent::HttpClient>(agent::HttpClient{.user_agent = "Orvane/0.2.15"});
    return agent::fetch_url(json{{"url", url}}, env);
  }
  static std::string at(const std::string& path) { return server_->url(path); }

  static inline std::unique_ptr<test_support::TempEnvironment> temp_;
  static inline std::unique_ptr<test_support::Classroom> server_;
};

TEST_F(FetchUrl, Pages) {
  struct Case {
    const char* name;
    std::string url;
    bool ok;
    std::string text;
  };
  // A result starts with the requested address, also after a redirect, then the status and type,
  // then the text. A 404 is not ok but keeps its page text. Addresses that parse with another
  // scheme get a different message from those that do not parse at all.
  const Case cases[] = {
      {"html with a charset", at("/fetch/page"), true,
       at("/fetch/page") + " (200, text/html)\nHello caf\u00e9\nFirst & second\nNext"},
      {"json as raw text", at("/fetch/data.json"), true,
       at("/fetch/data.json") + " (200, application/json)\n{\"b\":[1,2],\"a\":\"x\"}"},
      {"404 with its page", at("/fetch/missing"), false, at("/fetch/missing") + " (404, text/html)\nNo such page"},
      {"redirect names the requested address", at("/fetch/moved"), true,
       at("/fetch/moved") + " (200, text/html)\nHello caf\u00e9\nFirst & second\nNext"},
      {"upper-case doctype as plain text", at("/fetch/doctype"), true, at("/fetch/doctype") + " (200, text/plain)\nUpper\ncase"},
      {"upper-case html tag stays text", at("/fetch/upper-tag"), true,
       at("/fetch/upper-tag") + " (200, text/plain)\n<HTML><p>kept</p></HTML>"},
      {"ftp refused", "ftp://example.com/x", false, "only http(s) pages can be fetched: ftp://example.com/x"},
      {"relative path", "/docs/page", false, "not a URL: /docs/page"},
      {"not a URL at all", "hello there", false, "not a URL: hello there"},
  };
  for (const auto& c : cases) {
    const auto result = fetch(c.url);
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_FALSE(result.image) << c.name;
  }
}

TEST_F(FetchUrl, BlanksAroundTheAddressAreTrimmedButQuotedInErrors) {
  const auto result = fetch("  " + at("/fetch/data.json") + " ");
  EXPECT_TRUE(result.ok) << result.text;
  EXPECT_TRUE(result.text.starts_with(at("/fetch/data.json") + " (200, ")) << result.text;

  // On success the address is shown trimmed and in parsed form, so a bare origin gains a "/". A
  // failed request quotes the address as it was given, blanks included.
  const auto bare = fetch(server_->origin());
  EXPECT_TRUE(bare.text.starts_with(server_->origin() + "/ (")) << "the parsed form of a bare origin: " << bare.text;

  const auto refused = fetch("  http://127.0.0.1:1/ ");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.starts_with("  http://127.0.0.1:1/ : ")) << refused.text;
}

TEST_F(FetchUrl, SendsItsOwnUserAgent) {
  fetch(at("/fetch/data.json"));
  // Other tests fetch this page too, so the last entry is the one this request made.
  const auto entries = server_->log_of("/fetch/data.json");
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["headers"]["user-agent"], "Orvane desktop (student coding agent)");
}

// The server does not end this body, so the tool has to stop reading by itself, and a cut page
// still counts as a success.
TEST_F(FetchUrl, AnEndlessBodyAnswersItsFirstTwoMebibytes) {
  const auto result = fetch(at("/fetch/endless"));
  ASSERT_TRUE(result.ok) << result.text.substr(0, 200);
  const std::string header = at("/fetch/endless") + " (200, text/plain)\n";
  ASSERT_TRUE(result.text.starts_with(header));
  // The header line is taken off so that the size below counts page text alone.
  const std::string page = result.text.substr(header.size());
  EXPECT_TRUE(page.starts_with("endless line of text\n"));
  // 2,097,152 bytes end with "endless " (lines of 21 bytes); trimming
  // takes the blank.
  EXPECT_TRUE(page.ends_with("\nendless"));
  // 99,864 full lines make 2,097,144 bytes and the last 8 are "endless "; without its blank the
  // page is one byte short of the bound.
  EXPECT_EQ(page.size(), agent::kFetchBodyBytes - 1);
}

}  // namespace
}  // namespace orvane
