// The embedded UI table against the folder it was built from.
#include "lib/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "lib/ui_embedded_folder.h"
#include "support/environment.h"
#include "support/files.h"
#include "util/main_thread.h"

namespace fs = std::filesystem;
using namespace orvane::lib;
using test_support::read_whole;

TEST(EmbeddedAssets, EveryFileOfTheFolderIsInTheTableAndDecodesToItsBytes) {
  fs::path folder = ORVANE_UI_EMBEDDED_FOLDER;
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  std::set<std::string> on_disk;
  for (auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string path = "/" + fs::relative(entry.path(), folder).generic_string();
    on_disk.insert(path);
    const assets::Asset* asset = assets::find(path);
    ASSERT_NE(asset, nullptr) << path;
    auto decoded = assets::decode(*asset);
    ASSERT_TRUE(decoded) << path << ": " << decoded.error();
    EXPECT_TRUE(*decoded == read_whole(entry.path())) << path << " decodes to other bytes";
  }
  std::set<std::string> in_table;
  for (const auto& asset : assets::all()) in_table.insert(std::string(asset.path));
  EXPECT_EQ(in_table, on_disk);
  EXPECT_TRUE(in_table.contains("/index.html"));
}

TEST(EmbeddedAssets, PathsAreMatchedExactlyWithTheLeadingSlashOptional) {
  struct Case {
    const char* path;
    bool found;
  };
  const Case cases[] = {
      {"/index.html", true},  {"index.html", true},    {"/Index.html", false},
      {"/INDEX.HTML", false}, {"/index.html ", false}, {"//index.html", false},
      {"/index.htm", false},  {"", false},             {"/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assets::find(c.path) != nullptr, c.found) << "path \"" << c.path << "\"";
  }
  EXPECT_EQ(assets::find("index.html"), assets::find("/index.html"));
}

TEST(EmbeddedAssets, ReadAnswersTheEntryPageAndRefusesUnknownPaths) {
  auto page = assets::read("index.html");
  ASSERT_TRUE(page) << page.error();
  EXPECT_NE(page->find("<html"), std::string::npos);
  auto missing = assets::read("/Index.html");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no embedded file /Index.html");
}

TEST(EmbeddedAssets, SmallFilesAreDecodedOnceAndKeptLargeOnesAtEachRequest) {
  bool large_seen = false;
  for (const auto& asset : assets::all()) {
    auto first = assets::served(asset.path);
    ASSERT_TRUE(first) << asset.path << ": " << first.error();
    auto decoded = assets::decode(asset);
    ASSERT_TRUE(decoded) << asset.path;
    EXPECT_TRUE(**first == *decoded) << asset.path << " is served as other bytes";
    auto again = assets::served(asset.path.substr(1));
    ASSERT_TRUE(again) << asset.path;
    EXPECT_TRUE(**again == *decoded) << asset.path;
    if (decoded->size() <= assets::kKeptLargest) {
      EXPECT_EQ(again->get(), first->get()) << asset.path << " was decoded again";
    } else {
      large_seen = true;
      EXPECT_NE(again->get(), first->get()) << asset.path << " was kept";
      // Nothing else holds it: freed once the request lets go.
      EXPECT_EQ(first->use_count(), 1) << asset.path;
    }
  }
  // The page has the terminal's font, larger than any kept file.
  EXPECT_TRUE(large_seen);
  auto missing = assets::served("/Index.html");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no embedded file /Index.html");
}

// The terminal's font is megabytes of brotli: decoding it on the loop's
// thread held the window, so there it breaks the thread rule.
TEST(EmbeddedAssetsDeathTest, NeverServedOnTheLoopsThread) {
  EXPECT_DEATH(
      {
        orvane::rt::MainThreadMark loop_thread;
        (void)assets::served("/index.html");
      },
      "thread rule broken: waits on the main thread \\(served\\)");
}

TEST(EmbeddedAssets, CorruptDataIsAnErrorNotACrash) {
  const assets::Asset corrupt{"/broken.js", std::string_view("\xff\xff\xff\xff", 4)};
  auto decoded = assets::decode(corrupt);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "decode /broken.js: corrupt data");
  const assets::Asset truncated{"/cut.js", assets::find("/index.html")->compressed.substr(0, 5)};
  EXPECT_FALSE(assets::decode(truncated));
}

TEST(EmbeddedAssets, ContentTypesByExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-D230ureq.js", "text/javascript"},
      {"/assets/index-Ci-YmUC_.css", "text/css"},
      {"/assets/logo-DWABHsi2.png", "image/png"},
      {"/assets/KaTeX_Main-Regular-B22Nviop.woff2", "font/woff2"},
      {"/assets/KaTeX_Main-Regular-CB_wures.woff", "font/woff"},
      {"/assets/KaTeX_Main-Regular-Dr94JaBh.ttf", "font/ttf"},
      {"/assets/D2Coding-anur1Xhb.woff2", "font/woff2"},
      {"/icon.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/LOGO.PNG", "image/png"},
      {"/assets/file.woff2x", "application/octet-stream"},
      {"/README", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assets::content_type(c.path), c.type) << c.path;
  }
}

TEST(EmbeddedAssets, EveryEmbeddedFileHasAFittingType) {
  for (const auto& asset : assets::all()) {
    EXPECT_NE(assets::content_type(asset.path), "application/octet-stream") << asset.path;
  }
}
