// The folder walk and list_files.
#include "agent/tools/list.h"

#include <gtest/gtest.h>

#include "activity/paths.h"
#include "support.h"

namespace orvane {
namespace {

using agent_tools_test::Activity;
namespace fs = std::filesystem;

// The walk from `start` (below the activity folder), as "{depth} {path}".
std::vector<std::string> walked(const Activity& activity, const fs::path& start = {}) {
  const auto root = activity::open_root(activity.folder());
  // The error is returned as the only entry, so a failed open shows its reason in the comparison.
  if (!root) return {"activity folder: " + root.error()};
  std::vector<std::string> seen;
  agent::walk_in(*root, start.empty() ? root->path : root->path / start, [&](const agent::WalkEntry& entry) {
    seen.push_back(std::to_string(entry.depth) + " " + entry.path.lexically_relative(root->path).string());
    return true;
  });
  return seen;
}

TEST(Walk, OrderSkipsAndLinks) {
  Activity activity;
  activity.write("b.txt", "x");
  activity.write("A/x.ts", "x");
  activity.write("node_modules/pkg/index.js", "x");
  activity.write("src/node_modules/deep.js", "x");
  activity.write("src/build", "a file named like a skipped folder");
  activity.write(".orvane/undo/1/manifest.json", "{}");
  for (const char* skipped : {".git", "dist", ".next", ".venv", "venv", "__pycache__", ".cache"}) {
    activity.write(std::string(skipped) + "/inner.txt", "x");
  }
  fs::create_directory_symlink(activity / "A", activity / "zlink");
  // Names come in byte order, capitals before small letters. node_modules is left out at any
  // depth, while src/build stays because it is a file, and the link is reported without being
  // entered.
  EXPECT_EQ(walked(activity),
            (std::vector<std::string>{"0 .", "1 .orvane", "2 .orvane/undo", "3 .orvane/undo/1",
                                      "4 .orvane/undo/1/manifest.json", "1 A", "2 A/x.ts", "1 b.txt", "1 src",
                                      "2 src/build", "1 zlink"}));
  // The start is followed even as a link, and a skipped name at the top is walked.
  EXPECT_EQ(walked(activity, "zlink"), (std::vector<std::string>{"0 zlink", "1 zlink/x.ts"}));
  EXPECT_EQ(walked(activity, "node_modules"),
            (std::vector<std::string>{"0 node_modules", "1 node_modules/pkg", "2 node_modules/pkg/index.js"}));
}

// Each folder holds a single entry, so the last one reported is also the deepest: d12, with d13,
// d14 and the file left out.
TEST(Walk, StopsEnteringAtDepthTwelve) {
  Activity activity;
  std::string deep;
  for (int level = 1; level <= 14; ++level) deep += "d" + std::to_string(level) + "/";
  activity.write(deep + "file.txt", "x");
  int deepest = 0;
  std::string last;
  const auto root = activity::open_root(activity.folder());
  ASSERT_TRUE(root) << root.error();
  agent::walk_in(*root, root->path, [&](const agent::WalkEntry& entry) {
    deepest = std::max(deepest, entry.depth);
    last = entry.path.filename().string();
    return true;
  });
  EXPECT_EQ(deepest, 12);
  EXPECT_EQ(last, "d12") << "the folder at depth 12 is reported, not entered";
}

TEST(ListFiles, Listings) {
  Activity activity;
  activity.write("b.txt", "x");
  activity.write("A/x.ts", "x");
  activity.write("node_modules/pkg/index.js", "x");
  activity.write("web/node_modules/lib.js", "x");
  fs::create_directories(activity / "empty");
  fs::create_directory_symlink(activity / "A", activity / "web/link");
  struct Case {
    std::string path;
    bool ok;
    std::string text;
  };
  // Paths are relative to the activity folder even when a subfolder is listed, and the listed
  // folder itself is not shown. Folders end with "/" but a link to one does not. A skipped name is
  // left out of its parent's listing, as in "web", yet can be listed when asked for directly.
  const Case cases[] = {
      {".", true, "A/\nA/x.ts\nb.txt\nempty/\nweb/\nweb/link"},
      {"A", true, "A/x.ts"},
      {"web", true, "web/link"},
      {"node_modules", true, "node_modules/pkg/\nnode_modules/pkg/index.js"},
      {"empty", true, "(empty)"},
      {"b.txt", false, "b.txt: not a folder"},
      {"nothing", false, "nothing: not a folder"},
      {"../x", false, "../x: outside the activity folder"},
  };
  for (const auto& test : cases) {
    auto text = agent::list_files(activity.folder(), test.path);
    ASSERT_EQ(text.has_value(), test.ok) << test.path;
    // Text and error share one column, as ok tells which of them the result holds.
    EXPECT_EQ(test.ok ? *text : text.error(), test.text) << test.path;
  }
}

TEST(ListFiles, FiveHundredLinesThenTheCount) {
  Activity activity;
  // Each round adds two entries, a folder and its file, so 250 rounds and last.txt make 501, one
  // over the limit. Counting from 1000 keeps the names equally long, so d1249 sorts last among
  // them and last.txt is the entry cut off.
  for (int index = 0; index < 250; ++index) activity.write("d" + std::to_string(1000 + index) + "/f", "x");
  activity.write("last.txt", "x");
  auto text = agent::list_files(activity.folder(), ".");
  ASSERT_TRUE(text) << text.error();
  // The listing has no line feed at its end, hence the 1; the 501 lines are 500 entries and the
  // count.
  const auto lines = std::count(text->begin(), text->end(), '\n') + 1;
  EXPECT_EQ(lines, 501);
  EXPECT_TRUE(text->ends_with("\nd1249/f\n(+1 more)")) << text->substr(text->size() - 40);
  // One file replaces another and a folder with its file goes: 501 + 1 - 1 - 2 = 499 entries,
  // joined by 498 line feeds.
  activity.write("extra.txt", "x");
  (void)fs::remove(activity / "last.txt");
  (void)fs::remove_all(activity / "d1249");
  text = agent::list_files(activity.folder(), ".");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 498) << "499 entries, no more-line";
}

}  // namespace
}  // namespace orvane
