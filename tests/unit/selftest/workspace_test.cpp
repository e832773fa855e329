// The scratch workspace: how it is chosen, and that only the self-test's own
// folder is ever emptied.
#include "selftest/workspace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/environment.h"
#include "support/files.h"

namespace orvane::selftest {
namespace {

namespace fs = std::filesystem;

// Runs in `folder` and goes back on destruction.
struct InFolder {
  // previous is filled before the body runs, so it holds the folder that was current before the
  // change.
  explicit InFolder(const fs::path& folder) : previous(fs::current_path()) { fs::current_path(folder); }
  // The current folder belongs to the whole process, so leaving it changed would affect the tests
  // that run afterwards.
  ~InFolder() { fs::current_path(previous); }
  fs::path previous;
};

TEST(SelfTestWorkspace, ChosenFromTheArguments) {
  test_support::TempEnvironment folders{{"here"}};
  // Declared after folders and therefore destroyed first: the process leaves the temporary folder
  // before the environment that owns it goes away.
  InFolder here(folders.root / "here");
  const fs::path fallback = folders.data / "selftest-workspace";
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    fs::path expected;
    bool is_default;
  };
  // A --workspace with nothing after it counts as not given. A relative path is resolved against
  // the current folder, which is why the test moves into "here" first. is_default follows from the
  // resulting path, not from a missing argument: naming the default folder by hand still gives
  // true.
  const std::vector<Case> cases = {
      {"absent", {"orvane", "--self-test"}, fallback, true},
      {"last argument", {"orvane", "--self-test", "--workspace"}, fallback, true},
      {"absolute", {"orvane", "--workspace", "/tmp/x", "--self-test"}, "/tmp/x", false},
      {"relative from the current folder", {"orvane", "--self-test", "--workspace", "scratch"},
       folders.root / "here" / "scratch", false},
      {"the first one counts", {"orvane", "--workspace", "/a", "--workspace", "/b"}, "/a", false},
      {"the default given by hand", {"orvane", "--workspace", fallback.string()}, fallback, true},
  };
  for (const Case& c : cases) {
    const WorkspaceChoice choice = choose_workspace(c.arguments);
    EXPECT_EQ(choice.path, c.expected) << c.name;
    EXPECT_EQ(choice.is_default, c.is_default) << c.name;
  }
}

// The folder is not empty, has no marker and is not the default, so the reset must refuse it. The
// refusal may leave no trace either: the notes stay as they were and no marker is added, since a
// marker would let a later run empty the folder.
TEST(SelfTestWorkspace, AFolderWithTheStudentsFilesIsRefusedUntouched) {
  test_support::TempEnvironment folders;
  const fs::path student = folders.root / "student";
  test_support::write_text(student / "notes.txt", "my notes");
  const auto reset = reset_workspace({.path = student, .is_default = false});
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(), "self-test: " + student.string() +
                               " holds files the self-test did not make; give an empty or new folder");
  EXPECT_EQ(test_support::read_whole(student / "notes.txt"), "my notes");
  EXPECT_FALSE(fs::exists(student / kWorkspaceMarker));
}

// Refusing is not enough: the file must also keep its content rather than be replaced by a folder.
TEST(SelfTestWorkspace, AFileInPlaceOfTheFolderIsRefused) {
  test_support::TempEnvironment folders;
  const fs::path file = folders.root / "file";
  test_support::write_text(file, "x");
  EXPECT_FALSE(reset_workspace({.path = file, .is_default = false}));
  EXPECT_EQ(test_support::read_whole(file), "x");
}

TEST(SelfTestWorkspace, OwnEmptyOrNewFoldersAreMadeAfreshWithTheMarker) {
  test_support::TempEnvironment folders{{"empty", "earlier", "data/selftest-workspace"}};
  // The marker alone is what lets this folder be emptied although it holds an old page.
  test_support::write_text(folders.root / "earlier" / kWorkspaceMarker, "");
  test_support::write_text(folders.root / "earlier" / "demo" / "index.html", "old run");
  // The default folder gets a file but no marker: being the default is enough for it to be
  // emptied.
  test_support::write_text(folders.data / "selftest-workspace" / "left.txt", "old");
  struct Case {
    std::string name;
    WorkspaceChoice choice;
  };
  // The first path has a missing parent too, so the reset has to make more than one level.
  const std::vector<Case> cases = {
      {"new", {.path = folders.root / "new" / "deeper", .is_default = false}},
      {"empty", {.path = folders.root / "empty", .is_default = false}},
      {"an earlier run's", {.path = folders.root / "earlier", .is_default = false}},
      {"the default", {.path = folders.data / "selftest-workspace", .is_default = true}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(reset_workspace(c.choice)) << c.name;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(c.choice.path)) names.push_back(entry.path().filename());
    // Comparing the whole listing shows both that the old files are gone and that the marker was
    // written.
    EXPECT_EQ(names, std::vector<std::string>{kWorkspaceMarker}) << c.name;
  }
}

}  // namespace
}  // namespace orvane::selftest
