// Path resolution inside the activity folder and the shown form of a path.
#include "activity/paths.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/files.h"
#include "util/fd.h"

namespace orvane {
namespace {

using Activity = test_support::TempActivity;
namespace fs = std::filesystem;

TEST(Resolve, TableOfPaths) {
  Activity activity;
  activity.write("src/app.tsx", "x");
  activity.write("app.tsx", "x");
  fs::create_directory_symlink(activity / "src", activity / "inner-link");
  fs::create_directories(activity.root() / "outside");
  fs::create_directory_symlink(activity.root() / "outside", activity / "out-link");
  const fs::path& folder = activity.folder();
  struct Case {
    std::string text;
    std::string answer;  // a path (relative to the folder, "" for itself) or "!error"
  };
  // Spaces around the text are dropped, those within a name stay, and "~" is an ordinary
  // character. In "src/../../secret.txt" the first ".." returns to the folder and the second
  // leaves it, hence the refusal, while "src/../app.tsx" stops in time. Names that don't exist yet
  // are accepted, since a path may be resolved before its file is written. A refusal quotes the
  // text as it was given.
  const Case cases[] = {
      {"", ""},
      {".", ""},
      {"  src/app.tsx  ", "src/app.tsx"},
      {"src/../app.tsx", "app.tsx"},
      {"src/../../secret.txt", "!src/../../secret.txt: outside the activity folder"},
      {"../x", "!../x: outside the activity folder"},
      {"../../../../../etc/hosts", "!../../../../../etc/hosts: outside the activity folder"},
      {"new/dir/file.ts", "new/dir/file.ts"},
      {"inner-link/app.tsx", "src/app.tsx"},
      {"out-link/x.txt", "!out-link/x.txt: outside the activity folder"},
      {"~notes", "~notes"},
      {"a b.txt", "a b.txt"},
      {(folder / "src/app.tsx").string(), "src/app.tsx"},
      {"/etc/hosts", "!/etc/hosts: outside the activity folder"},
  };
  for (const auto& test : cases) {
    auto resolved = activity::resolve(folder, test.text);
    if (test.answer.starts_with('!')) {
      ASSERT_FALSE(resolved) << test.text;
      EXPECT_EQ(resolved.error(), test.answer.substr(1)) << test.text;
    } else {
      ASSERT_TRUE(resolved) << test.text << ": " << resolved.error();
      // Joining an empty answer would add a trailing slash, and such a path does not compare equal
      // to the folder, so "" is handled apart.
      EXPECT_EQ(*resolved, test.answer.empty() ? folder : folder / test.answer) << test.text;
    }
  }
  // "new/dir/file.ts" was accepted above; resolving must leave its folders unmade.
  EXPECT_FALSE(fs::exists(folder / "new")) << "resolve created something";
}

TEST(Resolve, AbsolutePathThroughALinkToTheFolderIsAnsweredCanonical) {
  Activity activity;
  activity.write("a.txt", "x");
  fs::create_directory_symlink(activity.folder(), activity.root() / "alias");
  // Both arguments go through the link, yet the answer lies under the real folder. A caller must
  // therefore not expect the result to start with the folder it passed in.
  auto resolved = activity::resolve(activity.root() / "alias", (activity.root() / "alias/a.txt").string());
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(*resolved, activity / "a.txt");
}

TEST(Resolve, MissingActivityFolder) {
  Activity activity;
  auto resolved = activity::resolve(activity.root() / "gone", "a.txt");
  ASSERT_FALSE(resolved);
  // Only the start is compared; it tells a missing activity folder from a bad path inside it.
  EXPECT_TRUE(resolved.error().starts_with("activity folder: ")) << resolved.error();
}

// A dangling link counts as a missing name for the existence walk; without
// the link check a write through it would land outside.
TEST(Resolve, DanglingLinksAreRefusedAsFinalAndAsIntermediateNames) {
  Activity activity;
  fs::create_symlink(activity.root() / "outside/secret.txt", activity / "leak.txt");
  fs::create_directory_symlink(activity.root() / "outside-dir", activity / "leak-dir");
  // This target would stay inside the folder, so it shows that a dangling link is refused even
  // when it leads nowhere forbidden, with a text of its own.
  fs::create_symlink("missing-inside.txt", activity / "inside.txt");
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {"leak.txt", "leak.txt: outside the activity folder"},
      {"leak-dir/sub/file.txt", "leak-dir/sub/file.txt: outside the activity folder"},
      {"inside.txt", "inside.txt: dangling symbolic link"},
  };
  for (const auto& test : cases) {
    auto resolved = activity::resolve(activity.folder(), test.text);
    ASSERT_FALSE(resolved) << test.text << " resolved to " << resolved->string();
    EXPECT_EQ(resolved.error(), test.error);
  }
}

// Resolving against the open folder answers what resolve answers, value or
// text, whether or not a link stands on the way.
TEST(Resolve, AgainstTheOpenFolderAnswersAsResolve) {
  Activity activity;
  activity.write("src/app.tsx", "x");
  activity.write("app.tsx", "x");
  fs::create_directory_symlink(activity / "src", activity / "inner-link");
  fs::create_symlink("app.tsx", activity / "file-link");
  fs::create_directories(activity.root() / "outside");
  fs::create_directory_symlink(activity.root() / "outside", activity / "out-link");
  fs::create_symlink(activity.root() / "outside/secret.txt", activity / "leak.txt");
  fs::create_symlink("missing-inside.txt", activity / "inside.txt");
  const fs::path& folder = activity.folder();
  // No outcomes are listed, because resolve itself supplies them; this test proves agreement, and
  // the tables above pin down the answers. Added here are trailing slashes, a name below a regular
  // file and one below a dangling link. The last text is given its length, 3, since the literal
  // alone would end at the zero byte.
  const std::string texts[] = {
      "", ".", "  src/app.tsx  ", "src/", "src/../app.tsx", "src/../../secret.txt", "../x", "new/dir/file.ts",
      "new/", "app.tsx/below", "inner-link/app.tsx", "inner-link/new/x.ts", "file-link", "out-link/x.txt",
      "leak.txt", "inside.txt", "inside.txt/x", (folder / "src/app.tsx").string(), (folder / "new.ts").string(),
      "/etc/hosts", std::string("a\0b", 3),
  };
  // Opened once and used for both passes, so the same descriptor has to serve either way of
  // confining.
  auto root = activity::open_root(folder);
  ASSERT_TRUE(root) << root.error();
  // The setting outlives this test, so it is kept here and put back after both passes.
  const bool kernel_before = beneath_uses_openat2();
  // With the kernel's confined open and without it (every path then takes
  // resolve's own way).
  for (const bool kernel : {true, false}) {
    set_beneath_uses_openat2(kernel);
    for (const std::string& text : texts) {
      const auto expected = activity::resolve(folder, text);
      const auto answered = activity::resolve_in(*root, text);
      // Must hold before the values are read: past this line both sides carry a path or both carry
      // an error.
      ASSERT_EQ(answered.has_value(), expected.has_value()) << text << (kernel ? "" : " (no openat2)");
      if (expected) {
        EXPECT_EQ(*answered, *expected) << text;
      } else {
        EXPECT_EQ(answered.error(), expected.error()) << text;
      }
    }
  }
  set_beneath_uses_openat2(kernel_before);
  EXPECT_FALSE(fs::exists(folder / "new")) << "resolving created something";
}

TEST(Shown, RelativeWithForwardSlashesOrWhole) {
  Activity activity;
  fs::create_directory_symlink(activity.folder(), activity.root() / "alias");
  const fs::path& folder = activity.folder();
  struct Case {
    fs::path activity, file;
    std::string shown;
  };
  // The activity's links are resolved but the file is taken as given. With "alias" as the
  // activity, a file under the real folder is shown as "x.ts", while the same file written through
  // "alias" is shown whole. The "-sibling" case shares the folder's leading characters without
  // being below it. A backslash, legal in a Linux file name, is shown as a forward slash.
  const Case cases[] = {
      {folder, folder, "."},
      {folder, folder / "src/App.tsx", "src/App.tsx"},
      {folder, "/etc/hosts", "/etc/hosts"},
      {folder, folder / "a\\b.txt", "a/b.txt"},
      {activity.root() / "alias", folder / "x.ts", "x.ts"},
      {activity.root() / "alias", activity.root() / "alias/x.ts", (activity.root() / "alias/x.ts").string()},
      {folder, folder.string() + "-sibling/x", folder.string() + "-sibling/x"},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(activity::shown(test.activity, test.file), test.shown) << test.file;
  }
}

TEST(WriteIn, RefusesALinkAtTheFinalName) {
  Activity activity;
  // Never created, so a write that followed out-link.txt would reveal itself by making this file.
  const auto outside = activity.root() / "target.txt";
  fs::create_symlink(outside, activity / "out-link.txt");
  activity.write("inside.txt", "kept");
  fs::create_symlink("inside.txt", activity / "in-link.txt");
  auto root = activity::open_root(activity.folder());
  ASSERT_TRUE(root) << root.error();
  struct Case {
    std::string name;
    bool written;
  };
  // in-link.txt points at a file inside the folder and is still refused: being a link at the final
  // name is enough, wherever it leads.
  const Case cases[] = {{"out-link.txt", false}, {"in-link.txt", false}, {"plain.txt", true}};
  for (const Case& c : cases) {
    const auto written = activity::write_in(*root, root->path / c.name, "hello");
    EXPECT_EQ(written.has_value(), c.written) << c.name;
    // Opening for reading must agree with writing: both links are refused again, and plain.txt
    // opens because the line above has just created it.
    EXPECT_EQ(activity::open_regular_in(*root, root->path / c.name, O_RDONLY | O_NOFOLLOW).has_value(), c.written)
        << c.name;
  }
  EXPECT_FALSE(fs::exists(outside));
  // Had in-link.txt been followed, this would read "hello".
  EXPECT_EQ(test_support::read_whole(activity / "inside.txt"), "kept");
  EXPECT_EQ(test_support::read_whole(activity / "plain.txt"), "hello");
}

}  // namespace
}  // namespace orvane
