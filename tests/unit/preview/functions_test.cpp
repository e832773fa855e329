// The preview server's pure functions: the content-type table, the page
// script's insertion, HTML escaping and the change stamp.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preview/server.h"
#include "support.h"

namespace orvane::preview {
namespace {

using preview_test::Folder;
namespace fs = std::filesystem;

// Pins down the preview server's pure functions by example. The content types, the script
// insertion and the escaping are compared with fixed expected strings. The stamp tests build a
// temporary folder, take a stamp, change one thing on disk and take it again, expecting a
// difference just where the walk should notice one. Each stamp comes from a fresh SharedRoot, so
// nothing but the disk carries over between two of them. Creating an entry also changes its
// folder's time, which is why several tests take a new stamp between creating a file and rewriting
// it.
TEST(Mime, Table) {
  struct Case {
    std::string name;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"index.htm", "text/html; charset=utf-8"},   {"a/INDEX.HTML", "text/html; charset=utf-8"},
      {"m.mjs", "text/javascript; charset=utf-8"}, {"c.cjs", "text/javascript; charset=utf-8"},
      {"s.Css", "text/css; charset=utf-8"},        {"x.map", "application/json; charset=utf-8"},
      {"site.webmanifest", "application/manifest+json; charset=utf-8"},
      {"a.tsx", "text/plain; charset=utf-8"},      {"r.md", "text/plain; charset=utf-8"},
      {"d.csv", "text/csv; charset=utf-8"},        {"f.xml", "application/xml; charset=utf-8"},
      {"i.svg", "image/svg+xml"},                  {"p.jpeg", "image/jpeg"},
      {"f.ico", "image/x-icon"},                   {"s.mp3", "audio/mpeg"},
      {"w.woff2", "font/woff2"},                   {"m.wasm", "application/wasm"},
      {"Makefile", "application/octet-stream"},    {".htaccess", "application/octet-stream"},
      {".js", "application/octet-stream"},         {"trailing.", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"}, {"x.\xff", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"}, {"..css", "text/css; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime(c.name), c.type) << c.name;
}

TEST(Inject, Cases) {
  const std::string s(kPageScript);
  struct Case {
    std::string name;
    std::string page;
    std::string expected;
  };
  // The script goes before the last closing body tag in any case, or at the very end if there is
  // none. It is added again even when already present, and bytes that are not UTF-8 pass through
  // unchanged.
  const std::vector<Case> cases = {
      {"lower case", "<body>x</body></html>", "<body>x" + s + "</body></html>"},
      {"capitals", "<BODY>x</BoDy>", "<BODY>x" + s + "</BoDy>"},
      {"two closing tags", "a</body>b</body>c", "a</body>b" + s + "</body>c"},
      {"none", "<p>x", "<p>x" + s},
      {"empty", "", s},
      {"already has the script", "<body>" + s + "</body>", "<body>" + s + s + "</body>"},
      {"not UTF-8", "\xff\xfe</body>", "\xff\xfe" + s + "</body>"},
  };
  for (const auto& c : cases) EXPECT_EQ(inject(c.page), c.expected) << c.name;
}

TEST(HtmlEscape, Cases) {
  EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  // Text that already looks escaped is escaped once more, so it shows on the page exactly as it
  // was given.
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(html_escape(""), "");
}

// The stamp of `root` as the server walks it, the folder itself held.
std::uint64_t stamp_of(const fs::path& root) {
  SharedRoot shared;
  shared.set(root);
  return stamp(shared.paths());
}

TEST(Stamp, ChangesWithPathSizeAndTimeOnly) {
  Folder folder;
  folder.write("a/b.txt", "one");
  const std::uint64_t first = stamp_of(folder.path());
  EXPECT_EQ(stamp_of(folder.path()), first);

  // Renaming keeps the file's size and time; what differs is its path and the time of the folder
  // holding it.
  fs::rename(folder / "a/b.txt", folder / "a/c.txt");
  const std::uint64_t renamed = stamp_of(folder.path());
  EXPECT_NE(renamed, first);

  const auto time = fs::last_write_time(folder / "a/c.txt");
  folder.write("a/c.txt", "two");  // same size
  // With three bytes again and the old time put back, only the content differs, and the stamp does
  // not look at content.
  fs::last_write_time(folder / "a/c.txt", time);
  EXPECT_EQ(stamp_of(folder.path()), renamed);
  fs::last_write_time(folder / "a/c.txt", time + std::chrono::seconds(1));
  EXPECT_NE(stamp_of(folder.path()), renamed);
}

TEST(Stamp, RootThatIsABuildFolderIsWalked) {
  Folder folder;
  // A folder called `dist` is left out when it lies below the root, but not when it is the root.
  folder.write("dist/index.html", "a");
  const std::uint64_t first = stamp_of(folder / "dist");
  folder.write("dist/app.js", "b");
  EXPECT_NE(stamp_of(folder / "dist"), first);
}

TEST(Stamp, EightLevelsDeep) {
  Folder folder;
  const std::string seven = "1/2/3/4/5/6/7";
  // Made in full beforehand: creating folder 9 later would change the time of folder 8, which the
  // stamp does see.
  folder.mkdir(seven + "/8/9");
  const std::uint64_t first = stamp_of(folder.path());
  folder.write(seven + "/8/9/deeper.txt", "x");  // only folder 9's time changes: not seen
  EXPECT_EQ(stamp_of(folder.path()), first);

  folder.write(seven + "/level8.txt", "x");  // eight levels down: seen
  const std::uint64_t with_level8 = stamp_of(folder.path());
  // The file exists by now, so this difference comes from the file itself and not from a new entry
  // in folder 7.
  folder.write(seven + "/level8.txt", "xy");
  EXPECT_NE(stamp_of(folder.path()), with_level8);

  folder.write(seven + "/8/level9.txt", "x");  // folder 8 is seen, not entered
  // Taken after the file was created, since that changed the time of folder 8. Rewriting the file
  // leaves the folder's time alone.
  const std::uint64_t with_level9 = stamp_of(folder.path());
  folder.write(seven + "/8/level9.txt", "xy");
  EXPECT_EQ(stamp_of(folder.path()), with_level9);
}

TEST(Stamp, StopsAfterFiveThousandEntries) {
  Folder folder;
  for (int i = 0; i < 5100; ++i) folder.write("f" + std::to_string(i), "");
  // The root counts as one, so 4,999 files are seen and a change to one of
  // the other 101 leaves the stamp as it was.
  int unchanged = 0;
  for (int i = 0; i < 5100; i += 25) {
    const std::uint64_t before = stamp_of(folder.path());
    // The new content is at least two bytes long, so a file that is seen differs in size from the
    // empty one even if the clock has not moved on.
    folder.write("f" + std::to_string(i), std::string(i % 7 + 1, 'x') + std::to_string(i));
    if (stamp_of(folder.path()) == before) ++unchanged;
  }
  // Every 25th of 5,100 files gives 204 samples. With 101 files unseen, about 4 samples would go
  // unnoticed if they were spread evenly; the bounds are wide because the file system decides the
  // listing order.
  EXPECT_GT(unchanged, 0);
  EXPECT_LT(unchanged, 204 / 2);
}

}  // namespace
}  // namespace orvane::preview
