/*
 * Runs ensure_workspace and venv_is_healthy against a small fake runtime. The fixture installs
 * that runtime for the test and keeps its root, which the tests hand to ensure_workspace together
 * with a folder to fill. FIXTURE_VENV tells the fake Python to fail, hang or swap the venv, so
 * error paths can be reached on demand. Outcomes are judged by the returned value or error text
 * and by what is left on disk.
 */
#include "runtime/venv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <vector>

#include "support/files.h"
#include "support/environment.h"
#include "support/runtime_archive.h"
#include "runtime/runtimes.h"
#include "support/locks.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;
using test_support::fixture_manifest;
using test_support::fixture_runtime_entries;
using test_support::read_whole;
using test_support::ScopedEnvironment;
using test_support::TempEnvironment;
using test_support::write_resources;

class Venv : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from SetUp, and GoogleTest then skips the test body, so no test
  // goes on with an empty root.
  void SetUp() override {
    write_resources(resources, fixture_runtime_entries(), fixture_manifest("rt-1"));
    auto installed = ensure_runtimes_from({resources});
    ASSERT_TRUE(installed) << installed.error();
    root = installed->root;
    // Just the path is set. Neither the activity folder nor its parent is created here, so
    // ensure_workspace has to make both.
    folder = folders.workspace / "project" / "activity";
  }

  // Must stay the first member: the initialiser of resources reads folders.root, and members are
  // built in the order they are declared.
  TempEnvironment folders;
  fs::path resources = folders.root / "resources";
  fs::path root;
  fs::path folder;
};

TEST_F(Venv, MakesTheFolderAndItsVenvOnceWithoutInterpreterVariables) {
  ScopedEnvironment environment;
  environment.set("PYTHONPATH", "/somewhere");
  environment.set("NODE_OPTIONS", "--inspect");
  // A positive control. The two absence checks below would also hold for an empty record, so this
  // mark proves that the environment really was written down.
  environment.set("ORVANE_TEST_MARK", "inherited");
  auto made = ensure_workspace(root, folder);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(venv_is_healthy(folder));
  // read_symlink returns the link's own text without resolving it, so the venv must point straight
  // at python3 under the runtime root.
  EXPECT_EQ(fs::read_symlink(folder / ".venv/bin/python"), root / "python/bin/python3");
  // The marker has to be gone after a success, because its presence alone makes a venv unhealthy,
  // as HealthTable shows.
  EXPECT_FALSE(fs::exists(folder / ".venv/.orvane-unfinished"));
  std::string child_environment = read_whole(folder / ".venv.env");
  EXPECT_NE(child_environment.find("ORVANE_TEST_MARK=inherited"), std::string::npos);
  EXPECT_EQ(child_environment.find("PYTHONPATH="), std::string::npos);
  EXPECT_EQ(child_environment.find("NODE_OPTIONS="), std::string::npos);

  // A healthy venv is left alone: the fake Python would fail now.
  environment.set("FIXTURE_VENV", "fail");
  auto again = ensure_workspace(root, folder);
  EXPECT_TRUE(again) << again.error();
}

TEST_F(Venv, DanglingInterpreterAfterANewRuntimeIdIsRepaired) {
  ASSERT_TRUE(ensure_workspace(root, folder));
  // A new version of the runtimes replaces the old id, whose folder goes.
  write_resources(resources, fixture_runtime_entries(), fixture_manifest("rt-2"));
  // The new root stays in installed while root keeps the rt-1 path, so the test can check that the
  // old folder is gone.
  auto installed = ensure_runtimes_from({resources});
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_FALSE(fs::exists(root));
  // is_symlink looks at the link itself, whereas exists would follow it and report false for this
  // dangling one.
  ASSERT_TRUE(fs::is_symlink(folder / ".venv/bin/python"));
  ASSERT_FALSE(venv_is_healthy(folder));

  // The fake Python's `ln -s` fails on an existing link, so this passes only
  // when the dangling link was removed first.
  auto repaired = ensure_workspace(installed->root, folder);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(fs::read_symlink(folder / ".venv/bin/python"), installed->root / "python/bin/python3");
  EXPECT_TRUE(venv_is_healthy(folder));
}

// Builds one venv by hand per row and varies what stands in it. Health needs the python link, a
// readable pyvenv.cfg whose first home line names an existing folder, and no unfinished marker.
TEST_F(Venv, HealthTable) {
  fs::create_directories(folders.root / "home-folder");
  const std::string home = (folders.root / "home-folder").string();
  struct Case {
    const char* name;
    bool python;
    std::string config;
    bool unfinished;
    bool healthy;
    // With file and an empty config nothing is written at all, which is how the "no pyvenv.cfg"
    // row works.
    enum { file, folder, pipe } config_as = file;  // what stands at pyvenv.cfg
  };
  // The first home line decides: a good one followed by /missing is healthy, the reverse order is
  // not. In the row about lines without =, the bare "home" is skipped and "  home =" still
  // matches, so blanks around the key do not count.
  const Case cases[] = {
      {"home names an existing folder", true, "home = " + home + "\n", false, true},
      {"blanks around the value are trimmed", true, "home=   " + home + "  \n", false, true},
      {"first home line counts", true, "version = 3\nhome = " + home + "\nhome = /missing\n", false, true},
      {"a later good line does not rescue", true, "home = /missing\nhome = " + home + "\n", false, false},
      {"key must be exactly home", true, "homes = " + home + "\n", false, false},
      {"lines without = are passed over", true, "home\n  home =" + home + "\n", false, true},
      {"home folder deleted", true, "home = " + (folders.root / "gone").string() + "\n", false, false},
      {"no python", false, "home = " + home + "\n", false, false},
      {"no pyvenv.cfg", true, "", false, false},
      {"unfinished attempt", true, "home = " + home + "\n", true, false},
      {"pyvenv.cfg a folder", true, "", false, false, Case::folder},
      {"pyvenv.cfg a pipe, never waited on", true, "", false, false, Case::pipe},
  };
  for (const Case& c : cases) {
    fs::path dir = folders.root / "health";
    // Starts from nothing each round. A link left by the row before would make create_symlink
    // throw, and a left-over marker would spoil the next result.
    fs::remove_all(dir);
    fs::create_directories(dir / ".venv/bin");
    if (c.python) fs::create_symlink(root / "python/bin/python3", dir / ".venv/bin/python");
    if (!c.config.empty()) std::ofstream(dir / ".venv/pyvenv.cfg") << c.config;
    if (c.config_as == Case::folder) fs::create_directories(dir / ".venv/pyvenv.cfg/inside");
    // Opening a pipe to read normally blocks until a writer comes, and none does here, so a health
    // check that waited would hang the test.
    if (c.config_as == Case::pipe) ASSERT_EQ(::mkfifo((dir / ".venv/pyvenv.cfg").c_str(), 0600), 0);
    if (c.unfinished) std::ofstream(dir / ".venv/.orvane-unfinished");
    EXPECT_EQ(venv_is_healthy(dir), c.healthy) << c.name;
  }
}

TEST_F(Venv, WhatStandsInTheVenvsWayIsMovedAsideOrRemoved) {
  const fs::path outside = folders.root / "outside";
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> plant;
    // Compared with the S_IFMT bits of what was found, so both the number and the kind of moved
    // entries are pinned.
    mode_t aside;  // the kind moved aside as .venv.moved-…; 0 when nothing is
  };
  const Case cases[] = {
      {"a pipe at .venv", [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / ".venv").c_str(), 0600), 0); }, S_IFIFO},
      {"a file at .venv", [](const fs::path& dir) { std::ofstream(dir / ".venv") << "the student's"; }, S_IFREG},
      {"a link at .venv/bin leading out",
       [&](const fs::path& dir) {
         fs::create_directories(dir / ".venv");
         fs::create_directory_symlink(outside, dir / ".venv/bin");
       },
       0},
  };
  for (const Case& c : cases) {
    fs::remove_all(outside);
    fs::create_directories(outside);
    std::ofstream(outside / "python") << "outside";
    // Taken before the link is planted. Any write or removal that passes through .venv/bin into
    // this folder then shows up as a difference at the end of the round.
    const auto outside_before = test_support::tree_state(outside);
    // The row's name doubles as its folder. The third name contains a slash and so gives two
    // levels, which create_directories makes in one go.
    const fs::path dir = folders.workspace / "aside" / c.name;
    fs::create_directories(dir);
    c.plant(dir);
    auto made = ensure_workspace(root, dir);
    ASSERT_TRUE(made) << c.name << ": " << made.error();
    EXPECT_TRUE(venv_is_healthy(dir)) << c.name;
    // symlink_status does not follow links, so a bin that still led to the outside folder would
    // fail here even though its target is a folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / ".venv/bin"))) << c.name;
    std::vector<mode_t> moved;
    for (const auto& entry : fs::directory_iterator(dir)) {
      struct stat info {};
      // lstat reports the moved entry itself rather than the target of a link.
      if (entry.path().filename().string().starts_with(".venv.moved-") && ::lstat(entry.path().c_str(), &info) == 0)
        moved.push_back(info.st_mode & S_IFMT);
    }
    EXPECT_EQ(moved, c.aside == 0 ? std::vector<mode_t>{} : std::vector<mode_t>{c.aside}) << c.name;
    EXPECT_EQ(test_support::tree_changes(outside_before, test_support::tree_state(outside)), "") << c.name;
  }
}

TEST_F(Venv, FailureTexts) {
  struct Case {
    const char* name;
    const char* mode;
    std::string error;
  };
  // What the child wrote to standard error, trimmed, becomes the reason; when it wrote nothing,
  // the exit code stands in for it.
  const Case cases[] = {
      {"standard error, trimmed", "fail", "create venv failed: Error: fixture venv refused"},
      {"nothing on standard error", "silent-fail", "create venv failed: exit code 3"},
  };
  for (const Case& c : cases) {
    ScopedEnvironment environment;
    environment.set("FIXTURE_VENV", c.mode);
    fs::path dir = folders.workspace / c.mode;
    auto made = ensure_workspace(root, dir);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error(), c.error) << c.name;
    EXPECT_FALSE(venv_is_healthy(dir)) << c.name;
  }
}

// The venv module runs what the activity's code can change: when it swaps
// .venv for a link to a folder elsewhere at its end, the program's own
// clean-up reaches nothing there and the venv counts as failed.
TEST_F(Venv, AVenvSwappedForALinkByTheModuleLeadsNowhere) {
  const fs::path outside = folders.root / "home-folder";
  fs::create_directories(outside);
  // Bears the same name as the program's own marker, so a clean-up that followed the swapped link
  // would delete this file.
  std::ofstream(outside / ".orvane-unfinished") << "the student's";
  ScopedEnvironment environment;
  environment.set("FIXTURE_VENV", "swap-out");
  environment.set("FIXTURE_OUTSIDE", outside.string());
  auto made = ensure_workspace(root, folder);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("create venv failed: .venv: ")) << made.error();
  EXPECT_EQ(read_whole(outside / ".orvane-unfinished"), "the student's");
  EXPECT_FALSE(venv_is_healthy(folder));
}

TEST_F(Venv, MissingPythonCannotStart) {
  // There is no python under this root, so the process cannot even start. That has its own error
  // prefix, apart from "create venv failed" for a Python that ran and failed.
  auto made = ensure_workspace(folders.root / "no-runtime", folder);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("start python for venv: ")) << made.error();
  EXPECT_TRUE(fs::is_directory(folder)) << "the folder is made before the venv";
}

TEST_F(Venv, FolderThatCannotBeMade) {
  fs::create_directories(folders.workspace);
  // A regular file in the middle of a path cannot hold a folder, so creating "activity" below it
  // must fail.
  std::ofstream(folders.workspace / "file") << "x";
  auto made = ensure_workspace(root, folders.workspace / "file" / "activity");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("create workspace: ")) << made.error();
}

TEST_F(Venv, TimeLimitKillsTheWholeGroupAndLeavesNoHealthyVenv) {
  ScopedEnvironment environment;
  environment.set("FIXTURE_VENV", "hang");
  // Long enough for the fake Python to write its files even on a busy machine.
  auto made = ensure_workspace(root, folder, std::chrono::milliseconds(8000));
  ASSERT_FALSE(made);
  // The limit is given as 8000 milliseconds and reported in seconds, hence "8 s".
  EXPECT_EQ(made.error(), "create venv failed: timed out after 8 s");
  // The fake Python wrote a python link and pyvenv.cfg before hanging: that
  // half-made venv must not count as healthy.
  EXPECT_TRUE(fs::exists(folder / ".venv/pyvenv.cfg"));
  EXPECT_FALSE(venv_is_healthy(folder));
  // The venv module's own children are killed too: the one it left in the
  // background held a lock until then.
  EXPECT_TRUE(test_support::lock_released(folder / ".venv.lock")) << "the venv module's own children are killed too";

  // Next time it is made again (the fake Python, unlike the real one, will
  // not replace a link that still resolves).
  environment.unset("FIXTURE_VENV");
  fs::remove(folder / ".venv/bin/python");
  auto again = ensure_workspace(root, folder);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(venv_is_healthy(folder));
}

}  // namespace
}  // namespace orvane::runtime
