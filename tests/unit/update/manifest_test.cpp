// The manifest's fields and errors, the version rule and the transport rule.
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "update/updater.h"

using namespace orvane::update;

TEST(Version, ComparisonIsSemanticNotTextual) {
  struct Case {
    const char* name;
    const char* offered;
    const char* running;
    bool newer;
  };
  // In "0.2.100" against "0.2.15", text order would compare '0' with '5' and call the offer older;
  // as numbers, 100 is above 15. The rows on minor and major give the lower parts large values, so
  // the first part that differs has to decide.
  const Case cases[] = {
      {"next patch", "0.2.16", "0.2.15", true},
      {"same", "0.2.15", "0.2.15", false},
      {"older patch", "0.2.14", "0.2.15", false},
      {"two-digit patch is not text order", "0.2.100", "0.2.15", true},
      {"minor wins over patch", "0.3.0", "0.2.99", true},
      {"major wins over minor", "1.0.0", "0.99.99", true},
      {"older major", "0.9.9", "1.0.0", false},
      {"leading zeros count as numbers", "0.2.016", "0.2.15", true},
  };
  for (const auto& c : cases) {
    // The offered version goes first and the running one second; swapping them would turn an
    // update into a downgrade. The result holds either an error or the answer, so it is checked
    // before it is read.
    auto newer = is_newer(c.offered, c.running);
    ASSERT_TRUE(newer) << c.name << ": " << newer.error();
    EXPECT_EQ(*newer, c.newer) << c.name;
  }
}

TEST(Version, TextsThatAreNotThreeNumbersAreRefusedByName) {
  // Spaces are not trimmed, and signs and suffixes are not accepted. The last text does have three
  // numbers, but ten digits in one part are refused too, so the size of a part is bounded.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "1.2.x", "1..3", "1.2.3-beta", " 1.2.3",
                           "1.2.3 ", "-1.2.3", "1.2.+3", "1.2.1234567890"}) {
    auto parsed = parse_version(text);
    ASSERT_FALSE(parsed) << '"' << text << '"';
    // The message quotes the text unchanged, including any outer spaces.
    EXPECT_EQ(parsed.error(), std::string("version `") + text + "` is not MAJOR.MINOR.PATCH");
  }
  // The running version is checked as strictly as the offered one. A build called `dev` gives an
  // error rather than the answer "not newer".
  auto running = is_newer("0.2.16", "dev");
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error(), "version `dev` is not MAJOR.MINOR.PATCH");
}

TEST(Manifest, ReadsThePlatformsEntry) {
  const char* text = R"({"version":"0.2.16","notes":"고침","pub_date":"2026-03-01T00:00:00Z",
    "platforms":{"linux-aarch64":{"url":"https://a/arm","signature":"QQ=="},
                 "linux-x86_64":{"url":"https://a/x","signature":"Qg=="}}})";
  auto record = parse_manifest(text, "linux-x86_64");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->version, "0.2.16");
  EXPECT_EQ(record->notes, "고침");
  EXPECT_EQ(record->date, "2026-03-01T00:00:00Z");
  EXPECT_EQ(record->download_url, "https://a/x");
  // The signature is handed on as it stands in the manifest, still in base64.
  EXPECT_EQ(record->signature, "Qg==");
  // The manifest doesn't say which version is running, so parsing leaves this empty.
  EXPECT_EQ(record->current_version, "");

  // Notes and date may be left out.
  auto plain = parse_manifest(R"({"version":"1.0.0","platforms":{"p":{"url":"u","signature":"s"}}})", "p");
  // The key `p` and the address `u` are accepted: parsing looks the platform up by the given text
  // and leaves the address unjudged.
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->notes, "");
  EXPECT_EQ(plain->date, "");
}

TEST(Manifest, ErrorsNameWhatIsWrong) {
  struct Case {
    const char* name;
    const char* text;
    // Null where only the start of the message is checked, because the rest depends on the JSON
    // parser's own wording.
    const char* error;
  };
  // A null version counts as missing, while a value of another type gets its own message. The row
  // "bad version" also has an empty platforms object, yet the version is what gets reported, so it
  // is checked before the platform is looked up.
  const Case cases[] = {
      {"not JSON", "{", nullptr},
      {"array", "[]", "update manifest: not an object"},
      {"no version", R"({"platforms":{}})", "update manifest: field `version` is missing"},
      {"null version", R"({"version":null,"platforms":{}})", "update manifest: field `version` is missing"},
      {"number version", R"({"version":2,"platforms":{}})", "update manifest: field `version` is not a string"},
      {"bad version", R"({"version":"0.2","platforms":{}})",
       "update manifest: version `0.2` is not MAJOR.MINOR.PATCH"},
      {"notes of another type", R"({"version":"0.2.16","notes":[],"platforms":{}})",
       "update manifest: field `notes` is not a string"},
      {"no platforms", R"({"version":"0.2.16"})", "update manifest: field `platforms` is missing"},
      {"platforms a list", R"({"version":"0.2.16","platforms":[]})",
       "update manifest: field `platforms` is not an object"},
      {"other platform only", R"({"version":"0.2.16","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "update manifest: no platform `linux-x86_64`"},
      {"no url", R"({"version":"0.2.16","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "update manifest: field `platforms.linux-x86_64.url` is missing"},
      {"no signature", R"({"version":"0.2.16","platforms":{"linux-x86_64":{"url":"u"}}})",
       "update manifest: field `platforms.linux-x86_64.signature` is missing"},
      {"signature a number", R"({"version":"0.2.16","platforms":{"linux-x86_64":{"url":"u","signature":1}}})",
       "update manifest: field `platforms.linux-x86_64.signature` is not a string"},
  };
  for (const auto& c : cases) {
    // A fixed platform key rather than platform_key(), so the messages are the same on every
    // machine.
    auto record = parse_manifest(c.text, "linux-x86_64");
    ASSERT_FALSE(record) << c.name;
    if (c.error) {
      EXPECT_EQ(record.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(record.error().starts_with("update manifest: invalid JSON")) << c.name << ": " << record.error();
    }
  }
  // The notes alone fill the limit, so the whole text is over it. There is no platforms field
  // either, so the answer "too large" shows that the size is checked before the fields.
  std::string huge = R"({"version":"0.2.16","notes":")" + std::string(kManifestLimit, 'x') + R"("})";
  auto too_large = parse_manifest(huge, "linux-x86_64");
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "update manifest: too large");
}

TEST(Manifest, PlatformKeyNamesThisMachine) {
  std::string key = platform_key();
  EXPECT_TRUE(key.starts_with("linux-")) << key;
#if defined(__x86_64__)
  EXPECT_EQ(key, "linux-x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(key, "linux-aarch64");
#endif
}

TEST(Transport, HttpsAnywherePlainHttpOnlyFromThisComputer) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://class.example/downloads/latest.json", true},
      {"https://127.0.0.1:8443/x", true},
      {"http://127.0.0.1:8000/downloads/latest.json", true},
      {"http://localhost:8000/x", true},
      {"http://LOCALHOST/x", true},
      {"http://[::1]:9000/x", true},
      {"http://class.example/downloads/latest.json", false},
      {"http://127.0.0.2/x", false},
      {"http://localhost.example/x", false},
      {"http://127.0.0.1.example/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///tmp/latest.json", false},
  };
  for (const auto& c : cases) {
    auto allowed = allowed_transport(c.url);
    EXPECT_EQ(static_cast<bool>(allowed), c.allowed) << c.url << (allowed ? "" : ": " + allowed.error());
  }
  auto refused = allowed_transport("http://class.example:8080/downloads/latest.json");
  ASSERT_FALSE(refused);
  // The message names scheme and host only; the port 8080 and the path are left out.
  EXPECT_EQ(refused.error(),
            "refused http://class.example: updates come over https, or over http from this computer only");
  // The Config is empty, yet the error is about the address.
  auto not_url = build_updater({}, "not a url");
  ASSERT_FALSE(not_url);
  EXPECT_TRUE(not_url.error().starts_with("invalid URL")) << not_url.error();
}
