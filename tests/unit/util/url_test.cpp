#include "util/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace orvane;

TEST(Url, ParsesSerialisesAndGivesOrigins) {
  struct Case {
    std::string input;
    std::string href;
    std::string origin;
    std::string scheme_and_host;
  };
  const Case cases[] = {
      {"https://Example.COM/a/b?x=1#frag", "https://example.com/a/b?x=1#frag", "https://example.com", "https://example.com"},
      {"HTTP://example.com:80/", "http://example.com/", "http://example.com", "http://example.com"},
      {"https://example.com:443", "https://example.com/", "https://example.com", "https://example.com"},
      {"https://example.com:8443/p", "https://example.com:8443/p", "https://example.com:8443", "https://example.com"},
      {"http://user:p%40ss@host.test:8080/x", "http://user:p%40ss@host.test:8080/x", "http://host.test:8080", "http://host.test"},
      {"http://[::1]:3000/path", "http://[::1]:3000/path", "http://[::1]:3000", "http://[::1]"},
      {"http://[2001:DB8:0:0:0:0:0:1]/", "http://[2001:db8::1]/", "http://[2001:db8::1]", "http://[2001:db8::1]"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "http://[::ffff:c0a8:1]", "http://[::ffff:c0a8:1]"},
      {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"https://XN--bcher-kva.example/", "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"https://\xED\x95\x9C\xEA\xB5\xAD.kr/", "https://xn--3e0b707e.kr/", "https://xn--3e0b707e.kr", "https://xn--3e0b707e.kr"},
      {"https://B\xC3\x9C" "CHER.example/", "https://xn--bcher-kva.example/", "https://xn--bcher-kva.example", "https://xn--bcher-kva.example"},
      {"https://fa\xC3\x9F.de/", "https://xn--fa-hia.de/", "https://xn--fa-hia.de", "https://xn--fa-hia.de"},
      {"https://\xEF\xBD\x85\xEF\xBD\x98.com/", "https://ex.com/", "https://ex.com", "https://ex.com"},
      {"https://a.b\xE3\x80\x82" "c/", "https://a.b.c/", "https://a.b.c", "https://a.b.c"},
      {"https://%41.com/", "https://a.com/", "https://a.com", "https://a.com"},
      {"http://127.1/", "http://127.0.0.1/", "http://127.0.0.1", "http://127.0.0.1"},
      {"http://0300.0250.0.1/", "http://192.168.0.1/", "http://192.168.0.1", "http://192.168.0.1"},
      {"http://1.2.3.4./", "http://1.2.3.4/", "http://1.2.3.4", "http://1.2.3.4"},
      {"http://[::]/", "http://[::]/", "http://[::]", "http://[::]"},
      {"http://[1::2:0:0:3]/", "http://[1::2:0:0:3]/", "http://[1::2:0:0:3]", "http://[1::2:0:0:3]"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/", "http://127.0.0.1", "http://127.0.0.1"},
      {"http://example.com/a/./b/../c", "http://example.com/a/c", "http://example.com", "http://example.com"},
      {"http://example.com/%2e/x/%2E%2e/y", "http://example.com/y", "http://example.com", "http://example.com"},
      {"http://example.com/a b?q=a b#f g", "http://example.com/a%20b?q=a%20b#f%20g", "http://example.com", "http://example.com"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b", "http://example.com", "http://example.com"},
      {"http:example.com/x", "http://example.com/x", "http://example.com", "http://example.com"},
      {"  https://example.com/ \n", "https://example.com/", "https://example.com", "https://example.com"},
      {"https://ex\tample.com/", "https://example.com/", "https://example.com", "https://example.com"},
      {"data:text/plain,hello%20world", "data:text/plain,hello%20world", "null", "data:"},
      {"blob:https://example.com:8443/uuid-here", "blob:https://example.com:8443/uuid-here", "https://example.com:8443", "blob:"},
      {"blob:null/abc", "blob:null/abc", "null", "blob:"},
      {"blob:ftp://example.com/x", "blob:ftp://example.com/x", "null", "blob:"},
      {"mailto:someone@example.com", "mailto:someone@example.com", "null", "mailto:"},
      {"file:///home/user/a.txt", "file:///home/user/a.txt", "null", "file:"},
      {"file://localhost/etc", "file:///etc", "null", "file:"},
      {"orvane://open?server=https%3A%2F%2Fx.test&project=p1", "orvane://open?server=https%3A%2F%2Fx.test&project=p1", "null", "orvane://open"},
      {"ws://example.com:80/", "ws://example.com/", "ws://example.com", "ws://example.com"},
      {"wss://Example.com:443/chat", "wss://example.com/chat", "wss://example.com", "wss://example.com"},
      {"http://example.com/?a='b'", "http://example.com/?a=%27b%27", "http://example.com", "http://example.com"},
      {"foo://Host/Path", "foo://Host/Path", "null", "foo://Host"},
      {"http://example.com/\xCF\x80?\xCF\x80#\xCF\x80", "http://example.com/%CF%80?%CF%80#%CF%80", "http://example.com", "http://example.com"},
      {"https://a@b@c/", "https://a%40b@c/", "https://c", "https://c"},
      {"http://example.com:/x", "http://example.com/x", "http://example.com", "http://example.com"},
      {"HTTPS://EXAMPLE.COM./", "https://example.com./", "https://example.com.", "https://example.com."},
  };
  for (const auto& c : cases) {
    auto parsed = url::parse(c.input);
    ASSERT_TRUE(parsed.has_value()) << c.input << ": " << parsed.error();
    EXPECT_EQ(parsed->serialize(), c.href) << c.input;
    EXPECT_EQ(parsed->origin(), c.origin) << c.input;
    EXPECT_EQ(parsed->scheme_and_host(), c.scheme_and_host) << c.input;
    // Serialising is a fixed point.
    auto again = url::parse(c.href);
    ASSERT_TRUE(again.has_value()) << c.href;
    EXPECT_EQ(again->serialize(), c.href) << c.input;
  }
}

TEST(Url, RefusesBadInput) {
  const char* inputs[] = {
      "http://1.2.3.4.5/", "http://256.0.0.1/", "http:///", "http://exa mple.com/", "http://example.com:99999/",
      "http://example.com:12a/", "no scheme here", "://x", "http://[::1/", "http://[1:2:3]/", "", "relative/path",
      "http://a%41<b/", "https://xn--zz.example/",
  };
  for (const char* input : inputs) {
    auto parsed = url::parse(input);
    ASSERT_FALSE(parsed.has_value()) << input << " gave " << parsed->serialize();
    EXPECT_TRUE(parsed.error().starts_with("invalid URL: ")) << parsed.error();
  }
}

TEST(Url, GivesItsParts) {
  auto parsed = url::parse("https://user:secret@Example.com:8443/a/b?x=1&y=2#top");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->scheme, "https");
  EXPECT_EQ(parsed->username, "user");
  EXPECT_EQ(parsed->password, "secret");
  EXPECT_EQ(parsed->host, "example.com");
  EXPECT_EQ(parsed->port, 8443);
  EXPECT_EQ(parsed->effective_port(), 8443);
  EXPECT_EQ(parsed->path, "/a/b");
  EXPECT_EQ(parsed->query, "x=1&y=2");
  EXPECT_EQ(parsed->fragment, "top");
  EXPECT_EQ(parsed->path_and_query(), "/a/b?x=1&y=2");
  EXPECT_EQ(parsed->scheme_and_host(), "https://example.com");

  auto plain = url::parse("http://127.0.0.1/");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->port, std::nullopt);
  EXPECT_EQ(plain->effective_port(), 80);
  EXPECT_EQ(plain->query, std::nullopt);

  auto data = url::parse("data:text/html,<b>hi</b>");
  ASSERT_TRUE(data.has_value());
  EXPECT_TRUE(data->opaque_path);
  EXPECT_EQ(data->host, std::nullopt);
  EXPECT_EQ(data->path, "text/html,<b>hi</b>");
}

TEST(Url, QueryDecoding) {
  struct Case {
    std::string query;
    url::QueryPairs expected;
  };
  const Case cases[] = {
      {"a=1&b=x+y%21", {{"a", "1"}, {"b", "x y!"}}},
      {"server=https%3A%2F%2Fx.test&&empty=&flag", {{"server", "https://x.test"}, {"empty", ""}, {"flag", ""}}},
      {"k=%ED%95%9C", {{"k", "\xED\x95\x9C"}}},
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(url::parse_query(c.query), c.expected) << c.query;
  EXPECT_EQ(url::query_value("a=1&b=2&a=3", "a"), "1");
  EXPECT_EQ(url::query_value("a=1", "b"), std::nullopt);
}

TEST(Url, FormEncodingRoundTrips) {
  struct Case {
    url::QueryPairs pairs;
    std::string encoded;
  };
  const Case cases[] = {
      {{{"a", "1"}, {"b", "x y!"}}, "a=1&b=x+y%21"},
      {{{"url", "https://x.test/p?q=1&r=2"}}, "url=https%3A%2F%2Fx.test%2Fp%3Fq%3D1%26r%3D2"},
      {{{"name", "\xED\x95\x9C\xEA\xB8\x80"}, {"keep", "*-._"}}, "name=%ED%95%9C%EA%B8%80&keep=*-._"},
      {{{"plus", "1+1"}, {"empty", ""}}, "plus=1%2B1&empty="},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url::form_encode(c.pairs), c.encoded) << c.encoded;
    EXPECT_EQ(url::parse_query(c.encoded), c.pairs) << c.encoded;
  }
  EXPECT_EQ(url::percent_decode("a%20b%2"), "a b%2");
}

TEST(PercentDecodeStrict, Cases) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"/plain+path", "/plain+path"},
      {"/caf%C3%A9", "/café"},
      {"%2e%2E", ".."},
      {"%2F", "/"},
      {"%00", std::string(1, '\0')},
      {"%", std::nullopt},
      {"%4", std::nullopt},
      {"a%4", std::nullopt},
      {"%zz", std::nullopt},
      {"%4g", std::nullopt},
      {"%C3", std::nullopt},    // a cut sequence
      {"%FF", std::nullopt},    // never UTF-8
      {"%41%", std::nullopt},
      {"100%25", "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(url::percent_decode_strict(c.input), c.expected) << c.input;
}

}  // namespace
