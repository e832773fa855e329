// The download handler: log lines, "download" events and the map of
// requested destinations.
#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/files.h"
#include "support/headless_app.h"
#include "lib/downloads.h"

namespace orvane::downloads {
namespace {

using shell::Download;

TEST(SchemeAndHost, NamesOnlySchemeAndHost) {
  struct Case {
    std::string url;
    std::string expected;
  };
  // The first case loses its user name, password, port, path, query and fragment. A bracketed IPv6
  // address keeps its brackets, and the colons inside are not taken for a port. The data and blob
  // cases give the scheme and its colon alone, even where the blob URL contains an https address.
  // Upper case comes out as lower case.
  const Case cases[] = {
      {"https://user:pw@example.com:8443/a/b?q=1#f", "https://example.com"},
      {"http://127.0.0.1:5173/desktop/explorer/download", "http://127.0.0.1"},
      {"http://[::1]:8080/file.bin", "http://[::1]"},
      {"http://[2001:db8::1]/x", "http://[2001:db8::1]"},
      {"data:text/plain;base64,aGk=", "data:"},
      {"blob:https://example.com/3f2a-11", "blob:"},
      {"HTTPS://EXAMPLE.com/", "https://example.com"},
  };
  for (const Case& c : cases) EXPECT_EQ(scheme_and_host(c.url), c.expected) << c.url;
}

TEST(FileName, TakesTheLastNameComponent) {
  struct Case {
    std::optional<std::filesystem::path> path;
    std::string expected;
  };
  // A trailing slash or "/." still names the file before it, while the root, a path ending in ".."
  // and no path at all give an empty name. The byte 0xFF is not valid UTF-8 and becomes the
  // replacement character U+FFFD, encoded as EF BF BD.
  const Case cases[] = {
      {std::nullopt, ""},
      {"/home/s/Downloads/a.txt", "a.txt"},
      {"/home/s/Downloads/a.txt/", "a.txt"},
      {"/home/s/Downloads/a.txt/.", "a.txt"},
      {"/", ""},
      {"/home/..", ""},
      {"plain", "plain"},
      {"/x/\xff.bin", "\xEF\xBF\xBD.bin"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_name(c.path), c.expected) << (c.path ? c.path->string() : "none");
}

// Gives each test its own app, destination map and log lines. The members are built in the order
// declared, so data exists before app and is destroyed after it. The log callback holds a pointer
// to this object, so a Harness must not be copied or moved.
struct Harness {
  test_support::TempEnvironment data;
  test_support::HeadlessApp app = test_support::headless_app();
  Destinations map;
  std::vector<std::string> lines;
  LogSink log = [this](std::string_view line) { lines.emplace_back(line); };

  bool request(const std::string& url, const std::string& destination) {
    return handle(app.app, Download{.kind = Download::Kind::requested, .url = url, .destination = destination,
                                     .final_path = std::nullopt, .success = false},
                  map, log);
  }
  // The destination is left empty here, so the name in the event can come only from final_path or
  // from the entry that an earlier request left in the map.
  bool finish(const std::string& url, std::optional<std::string> final_path, bool success) {
    return handle(app.app, Download{.kind = Download::Kind::finished, .url = url, .destination = "",
                                     .final_path = std::move(final_path), .success = success},
                  map, log);
  }
  // Also checks the name and target of each event it passes. It uses EXPECT because gtest's ASSERT
  // macros need a function that returns void.
  std::vector<std::string> events() const {
    std::vector<std::string> payloads;
    for (const auto& event : app.platform->events()) {
      EXPECT_EQ(event.event, "download");
      EXPECT_EQ(event.target, "main");
      payloads.push_back(event.payload);
    }
    return payloads;
  }
};

TEST(Handle, LogsAndEmitsAtStartAndEnd) {
  Harness h;
  // The URL carries a password, a port and a query token, none of which may show up in the log
  // lines or event payloads expected below.
  const std::string url = "https://user:pw@class.example:8443/files/report.pdf?token=secret";
  EXPECT_TRUE(h.request(url, "/home/s/Downloads/report.pdf"));
  // With no final path, the name report.pdf has to come from the destination stored by the
  // request.
  EXPECT_TRUE(h.finish(url, std::nullopt, true));
  EXPECT_EQ(h.lines, (std::vector<std::string>{"download https://class.example → /home/s/Downloads/report.pdf",
                                               "download done https://class.example"}));
  EXPECT_EQ(h.events(), (std::vector<std::string>{R"({"state":"started","name":"report.pdf"})",
                                                  R"({"state":"done","name":"report.pdf"})"}));
  std::lock_guard lock(h.map.mutex);
  // The map was created by the request and stays after its last entry is taken, so it is present
  // but empty.
  ASSERT_TRUE(h.map.by_url.has_value());
  EXPECT_TRUE(h.map.by_url->empty());
}

TEST(Handle, DataAndBlobDownloadsLogTheSchemeOnly) {
  Harness h;
  EXPECT_TRUE(h.request("data:application/octet-stream;base64,AAEC", "/d/download"));
  // The name "download" in the failed event is the last part of the requested destination
  // /d/download, not something taken from the URL.
  EXPECT_TRUE(h.finish("data:application/octet-stream;base64,AAEC", std::nullopt, false));
  EXPECT_TRUE(h.request("blob:https://site.example/1-2-3", "/d/x.bin"));
  EXPECT_TRUE(h.finish("blob:https://site.example/1-2-3", "/d/x.bin", true));
  EXPECT_EQ(h.lines, (std::vector<std::string>{"download data: → /d/download", "download failed data:",
                                               "download blob: → /d/x.bin", "download done blob:"}));
  // Each request and each finish emits one event, so index 1 is the end of the first download.
  EXPECT_EQ(h.events()[1], R"({"state":"failed","name":"download"})");
}

TEST(Handle, TwoDownloadsOfOneUrl) {
  Harness h;
  const std::string url = "http://127.0.0.1:5173/desktop/explorer/download";
  h.request(url, "/d/a.bin");
  h.request(url, "/d/a (1).bin");  // replaces the first entry
  {
    // The extra block releases the lock before finish hands the same map to handle again.
    std::lock_guard lock(h.map.mutex);
    // The map is keyed by the full URL and holds one destination for each, so two downloads of one
    // URL cannot be told apart by it.
    EXPECT_EQ(h.map.by_url->at(url), "/d/a (1).bin");
  }
  h.finish(url, std::nullopt, true);  // takes the entry: its path is the second destination
  h.finish(url, std::nullopt, true);  // no entry, no final path: empty name
  auto events = h.events();
  // Two starts and two ends give four events; the size is asserted first because the lines below
  // index into the list.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], R"({"state":"done","name":"a (1).bin"})");
  EXPECT_EQ(events[3], R"({"state":"done","name":""})");
}

TEST(Handle, TheFinalPathWinsOverTheEntry) {
  Harness h;
  const std::string url = "https://class.example/f";
  h.request(url, "/d/proposed.bin");
  // Both paths are known here: the entry says proposed.bin and the platform reports final.bin. The
  // reported path is used, as it says where the file ended up.
  h.finish(url, "/d/final.bin", true);
  h.finish(url, "/d/other.bin", false);  // no entry left; its own final path
  auto events = h.events();
  EXPECT_EQ(events[1], R"({"state":"done","name":"final.bin"})");
  EXPECT_EQ(events[2], R"({"state":"failed","name":"other.bin"})");
}

TEST(Handle, AnEndBeforeAnyRequestMakesNoMap) {
  Harness h;
  // An end without a known request is still reported, with an empty name, rather than dropped.
  h.finish("https://class.example/f", std::nullopt, true);
  EXPECT_EQ(h.events(), (std::vector<std::string>{R"({"state":"done","name":""})"}));
  std::lock_guard lock(h.map.mutex);
  // An unset map differs from the empty one left after a finished download: only a request creates
  // it.
  EXPECT_FALSE(h.map.by_url.has_value());
}

}  // namespace
}  // namespace orvane::downloads
