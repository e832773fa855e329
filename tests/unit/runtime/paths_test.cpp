/*
 * Checks where the program puts its data and workspace, which paths its workspace guard lets
 * through and which ids it takes. The functions under test read process-wide state, the
 * environment and the current folder, so a test has to put that state in place before it calls
 * them. Tables of cases drive the tests that cover several inputs, and a failed check prints the
 * case name or the id.
 */
#include "runtime/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "support/environment.h"
#include "support/runtime_archive.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnvironment;
using test_support::TempEnvironment;

TEST(DataFolder, FollowsOverrideThenXdgThenHome) {
  TempEnvironment folders;
  fs::path home = folders.root / "home";
  struct Case {
    const char* name;
    std::optional<std::string> data_dir;  // ORVANE_DATA_DIR; nullopt: unset
    std::optional<std::string> xdg;       // XDG_DATA_HOME; nullopt: unset
    fs::path expected;
  };
  // A set override wins even when it is empty, whereas an empty or relative XDG_DATA_HOME falls
  // through to HOME. So "/xdg/data" gives "/xdg/data/com.orvane.build", while "xdg" gives the
  // folder below home. The bytes \xff and \xfe never occur in UTF-8, which makes the third row
  // count as unset.
  const Case cases[] = {
      {"override as it stands", "relative/data", "/xdg", "relative/data"},
      {"empty override is the empty path", "", "/xdg", ""},
      {"invalid UTF-8 override counts as unset", "/tmp/\xff\xfe", std::nullopt,
       home / ".local/share/com.orvane.build"},
      {"absolute XDG_DATA_HOME", std::nullopt, "/xdg/data", "/xdg/data/com.orvane.build"},
      {"relative XDG_DATA_HOME is ignored", std::nullopt, "xdg", home / ".local/share/com.orvane.build"},
      {"empty XDG_DATA_HOME is ignored", std::nullopt, "", home / ".local/share/com.orvane.build"},
      {"nothing set", std::nullopt, std::nullopt, home / ".local/share/com.orvane.build"},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    environment.set("HOME", home.string());
    // Unsetting matters as much as setting: a value inherited from the shell that started the
    // tests would otherwise decide the nullopt rows.
    if (c.data_dir) environment.set("ORVANE_DATA_DIR", *c.data_dir); else environment.unset("ORVANE_DATA_DIR");
    if (c.xdg) environment.set("XDG_DATA_HOME", *c.xdg); else environment.unset("XDG_DATA_HOME");
    EXPECT_EQ(data_dir(), c.expected) << c.name;
  }
}

TEST(Workspace, FollowsOverrideThenHome) {
  TempEnvironment folders;
  fs::path home = folders.root / "home";
  struct Case {
    const char* name;
    std::optional<std::string> workspace;
    fs::path expected;
  };
  // The byte \xc3 opens a two-byte UTF-8 sequence that the string never completes, so this row is
  // invalid by being cut short.
  const Case cases[] = {
      {"override", "/somewhere/ws", "/somewhere/ws"},
      {"relative override as it stands", "rel/ws", "rel/ws"},
      {"empty override", "", ""},
      {"invalid UTF-8 override counts as unset", "/ws\xc3", home / "Orvane/workspace"},
      {"unset", std::nullopt, home / "Orvane/workspace"},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    environment.set("HOME", home.string());
    if (c.workspace) environment.set("ORVANE_WORKSPACE", *c.workspace); else environment.unset("ORVANE_WORKSPACE");
    EXPECT_EQ(default_workspace(), c.expected) << c.name;
  }
}

TEST(Workspace, EmptyHomeFallsBackToTheUserDatabase) {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') GTEST_SKIP() << "no user entry";
  TempEnvironment folders;
  ScopedEnvironment environment;
  environment.set("HOME", "");
  // These variables take precedence over the home folder, so a value left in any of them would
  // hide the fallback.
  environment.unset("ORVANE_WORKSPACE");
  environment.unset("ORVANE_DATA_DIR");
  environment.unset("XDG_DATA_HOME");
  EXPECT_EQ(default_workspace(), fs::path(entry->pw_dir) / "Orvane/workspace");
  EXPECT_EQ(data_dir(), fs::path(entry->pw_dir) / ".local/share/com.orvane.build");
}

TEST(WorkspaceGuard, AcceptsOnlyExistingPathsBelowTheWorkspace) {
  TempEnvironment folders;
  const fs::path& ws = folders.workspace;
  fs::create_directories(ws / "project/activity");
  // The name starts with the same characters as the workspace folder, so a plain string prefix
  // test would let it through; the guard has to compare whole path components.
  fs::create_directories(folders.root / "workspace2/project");
  fs::create_directories(folders.root / "outside");
  std::ofstream(ws / "project/activity/file.txt") << "x";
  // The two links point in opposite directions, so a path's spelling and its real place disagree.
  // The guard must follow links before it decides.
  fs::create_directory_symlink(folders.root / "outside", ws / "project/link-out");
  fs::create_directory_symlink(ws / "project", folders.root / "outside/link-in");

  struct Case {
    const char* name;
    fs::path path;
    bool inside;
  };
  // ws/project/../.. begins with the workspace's own text but resolves to its parent, hence false.
  // The row for a missing folder is false although its spelling lies inside, because a path has to
  // exist to be accepted.
  const Case cases[] = {
      {"the workspace itself", ws, true},
      {"an activity folder", ws / "project/activity", true},
      {"a file inside", ws / "project/activity/file.txt", true},
      {"dot-dot staying inside", ws / "project/activity/..", true},
      {"dot-dot leaving", ws / "project/../..", false},
      {"sibling with a shared prefix", folders.root / "workspace2/project", false},
      {"missing folder inside", ws / "project/not-yet", false},
      {"link inside pointing outside", ws / "project/link-out", false},
      {"link outside pointing inside", folders.root / "outside/link-in", true},
      {"the empty path", "", false},
      {"a relative path", "project", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_inside_workspace(c.path), c.inside) << c.name;
}

TEST(WorkspaceGuard, RefusesEverythingWithoutAUsableWorkspace) {
  TempEnvironment folders;
  fs::create_directories(folders.root / "elsewhere");
  struct Case {
    const char* name;
    std::optional<std::string> workspace;
  };
  const Case cases[] = {
      {"workspace not created yet", (folders.root / "missing").string()},
      {"empty workspace variable", ""},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    environment.set("ORVANE_WORKSPACE", *c.workspace);
    EXPECT_FALSE(is_inside_workspace(folders.root / "elsewhere")) << c.name;
    // An empty workspace resolved against the current folder would become the current folder
    // itself, and this path would then pass.
    EXPECT_FALSE(is_inside_workspace(fs::current_path())) << c.name;
  }
}

TEST(WorkspaceGuard, RelativeWorkspaceIsTakenFromTheCurrentFolder) {
  TempEnvironment folders;
  fs::create_directories(folders.root / "ws/project");
  fs::path before = fs::current_path();
  fs::current_path(folders.root);
  ScopedEnvironment environment;
  environment.set("ORVANE_WORKSPACE", "ws");
  bool inside = is_inside_workspace(folders.root / "ws/project");
  bool outside = is_inside_workspace(folders.root);
  // The answers are held in variables so that the old folder is back before anything is checked;
  // the current folder belongs to the whole process and later tests would inherit it.
  fs::current_path(before);
  EXPECT_TRUE(inside);
  EXPECT_FALSE(outside);
}

TEST(IdRule, AcceptsOnlyShortAsciiWords) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The 64 and 65 character rows pin the length limit from both sides. The two rows with escapes
  // hold a two-byte and a three-byte UTF-8 letter, so letters outside ASCII are refused. In the
  // first of them the escape \xa9 ends at the l, which is no hex digit.
  const Case cases[] = {
      {"a", true},
      {"Project-01_x", true},
      {std::string(64, 'z'), true},
      {std::string(65, 'z'), false},
      {"", false},
      {"a/b", false},
      {"..", false},
      {"a b", false},
      {"h\xc3\xa9llo", false},
      {"\xea\xb0\x80", false},
      {"a.b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_id(c.id), c.valid) << "id \"" << c.id << "\"";
}

}  // namespace
}  // namespace orvane::runtime
