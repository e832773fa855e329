// Installing packages into a real program folder: whole, or not at all; an
// install a failure or a killed process stopped between two moves, and how
// the next install or start settles it.
#include "update/install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "runtime/archive_library.h"
#include "support/environment.h"
#include "support/orvane_cmd.h"
#include "unit/update/fixture.h"
#include "unit/update/packages.h"
#include "util/fd.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;
using update_test::Entry;
using update_test::Kind;
using update_test::package_bytes;
using update_test::package_entries;
using update_test::tree_of;

// Members are initialised in the order they are declared, so env must stay first: the other paths
// are built from its root. The staging folder lies beside the program folder rather than in it, so
// tree_of(app.folder) doesn't see what an install unpacks, and the tests check for it separately.
struct Folder {
  test_support::TempEnvironment env{{"data"}};
  fs::path folder = env.root / "app";
  fs::path program = folder / "orvane";
  // install_package is given only the program path and works this name out itself. The two must
  // agree, or the checks that the staging folder is gone would pass without looking at the right
  // place.
  fs::path staging = env.root / "app.update";

  Folder() { update_test::write_old_folder(folder); }

  // The scratch archive is written beside the program folder, so building a package doesn't
  // disturb the tree snapshots.
  std::string package(const std::vector<Entry>& entries) { return package_bytes(env.root / "scratch.tar.gz", entries); }
  // Only the version is set; the other fields keep their defaults, which is enough for the
  // installs here to succeed.
  shell::UpdateRecord record() const { return {.version = "0.2.16"}; }
};

TEST(UpdateInstall, ReplacesEveryFileOfAnOlderFolder) {
  Folder app;
  const auto before = tree_of(app.folder);
  ASSERT_TRUE(update::install_package(app.program, app.record(), app.package(package_entries("new"))));
  // notes.txt belongs to the old folder and not to the package, so it must come through with the
  // content it had before. Everything else must equal the package's tree, which also catches stray
  // files.
  EXPECT_EQ(tree_of(app.folder), update_test::installed_tree("new", {{"notes.txt", before.at("notes.txt")}}));
  EXPECT_FALSE(fs::exists(app.staging));

  // A second install of the same folder replaces what the first put there.
  ASSERT_TRUE(update::install_package(app.program, app.record(), app.package(package_entries("newer"))));
  // The expected notes.txt still comes from the snapshot taken before the first install, so it has
  // to survive both. The new mark "newer" shows up any file left over from the first package.
  EXPECT_EQ(tree_of(app.folder), update_test::installed_tree("newer", {{"notes.txt", before.at("notes.txt")}}));
}

// The program's entry lands on the program file, whatever its name; the rest
// keep their names beside it.
TEST(UpdateInstall, TheProgramEntryLandsOnTheProgramFile) {
  Folder app;
  // The target `renamed` doesn't exist yet, while the old folder already has a file `orvane`. The
  // package's entry `orvane` must go to the path given here.
  ASSERT_TRUE(update::install_package(app.folder / "renamed", app.record(), app.package(package_entries("new"))));
  EXPECT_EQ(test_support::read_whole(app.folder / "renamed"), update_test::program_bytes("orvane new"));
  // The old script is still there, so the program entry was not also written under its own name.
  EXPECT_EQ(test_support::read_whole(app.folder / "orvane"), "#!/bin/sh\necho old orvane\n");
  EXPECT_EQ(test_support::read_whole(app.folder / "orvane-confine"), update_test::program_bytes("orvane-confine new"));
  EXPECT_EQ(test_support::read_whole(app.folder / "orvane-git"), update_test::program_bytes("orvane-git new"));
}

// Hostile or damaged packages (their signatures would verify: the install
// never sees one that did not) are refused before the folder changes.
TEST(UpdateInstall, RefusesHostileAndDamagedPackages) {
  // These helpers take the entries by value and return the changed copy, so `whole` stays the same
  // for every row of the table.
  auto with = [](std::vector<Entry> entries, Entry extra) {
    entries.push_back(std::move(extra));
    return entries;
  };
  auto without = [](std::vector<Entry> entries, const std::string& path) {
    std::erase_if(entries, [&](const Entry& entry) { return entry.path == path; });
    return entries;
  };
  // Changes the content only; the entry keeps its path, kind and mode, so a refusal must come from
  // the bytes.
  auto replaced = [](std::vector<Entry> entries, const std::string& path, std::string content) {
    for (Entry& entry : entries)
      if (entry.path == path) entry.content = std::move(content);
    return entries;
  };
  std::string other_machine = update_test::program_bytes("orvane-read other");
  other_machine[18] = static_cast<char>(other_machine[18] == 62 ? 183 : 62);  // e_machine: x86-64 <-> AArch64
  // e_machine is two bytes wide. Both values fit in the low byte at offset 18, so the high byte is
  // zero for either machine.
  other_machine[19] = 0;
  std::string other_class = update_test::program_bytes("orvane-read other");
  // Only the class byte changes and the machine number stays right, so this case fails unless the
  // word size is checked on its own.
  other_class[4] = other_class[4] == 2 ? 1 : 2;  // EI_CLASS: 64 <-> 32 bits

  struct Case {
    const char* name;
    // Built when the case runs, because the scratch archive belongs to that case's own Folder.
    std::function<std::string(Folder&)> package;
    const char* error;
    // Rows that leave this out run with the default limits, so their refusals don't depend on a
    // narrowed bound.
    update::PackageLimits limits = {};
  };
  const auto whole = package_entries("new");
  // Apart from the bytes that are no archive, each row starts from the whole package and changes
  // one thing in it, or one limit. Added entries go last, so the second `orvane` and `orvane/x`
  // come after the real `orvane`. `resources/../../x` steps into resources, back to the folder,
  // then above it, so a check of the first path part alone would miss it. The 200,000 zero bytes
  // compress to very little, so the bound of 100,000 has to count unpacked bytes, not the size of
  // the archive.
  const Case cases[] = {
      {"truncated", [&](Folder& app) { auto bytes = app.package(whole); return bytes.substr(0, bytes.size() / 2); },
       "update package: truncated gzip input"},
      {"not a tar at all", [](Folder&) { return std::string("PK\3\4 not a package at all"); }, "update package: Unrecognized archive format"},
      {"symbolic link", [&](Folder& app) { return app.package(with(whole, {Kind::symlink, "evil", "", 0777, "/etc"})); },
       "update package: entry `evil` is not a regular file or folder"},
      {"link in place of a program",
       [&](Folder& app) { return app.package(with(without(whole, "orvane-read"), {Kind::symlink, "orvane-read", "", 0777, "/bin/sh"})); },
       "update package: entry `orvane-read` is not a regular file or folder"},
      {"hard link", [&](Folder& app) { return app.package(with(whole, {Kind::hardlink, "copy", "", 0644, "orvane"})); },
       "update package: entry `copy` is not a regular file or folder"},
      {"climbs out", [&](Folder& app) { return app.package(with(whole, {Kind::file, "../escaped", "x", 0644, ""})); },
       "update package: entry `../escaped` leaves the program's folder"},
      {"climbs out further in", [&](Folder& app) { return app.package(with(whole, {Kind::file, "resources/../../x", "x", 0644, ""})); },
       "update package: entry `resources/../../x` leaves the program's folder"},
      {"absolute", [&](Folder& app) { return app.package(with(whole, {Kind::file, "/tmp/escaped", "x", 0644, ""})); },
       "update package: entry `/tmp/escaped` leaves the program's folder"},
      {"duplicate", [&](Folder& app) { return app.package(with(whole, {Kind::file, "orvane", "again", 0755, ""})); },
       "update package: entry `orvane` appears twice"},
      {"below a file", [&](Folder& app) { return app.package(with(whole, {Kind::file, "orvane/x", "x", 0644, ""})); },
       "update package: entry `orvane/x` lies below the file `orvane`"},
      {"missing program", [&](Folder& app) { return app.package(without(whole, "orvane-confine")); },
       "update package: `orvane-confine` is missing"},
      {"missing program file", [&](Folder& app) { return app.package(without(whole, "orvane")); },
       "update package: `orvane` is missing"},
      {"missing runtime manifest", [&](Folder& app) { return app.package(without(whole, "resources/runtimes.json")); },
       "update package: `resources/runtimes.json` is missing"},
      {"program of another machine", [&](Folder& app) { return app.package(replaced(whole, "orvane-read", other_machine)); },
       "update package: `orvane-read` is not a program of this machine"},
      {"program of another word size", [&](Folder& app) { return app.package(replaced(whole, "orvane-read", other_class)); },
       "update package: `orvane-read` is not a program of this machine"},
      {"program that is a script", [&](Folder& app) { return app.package(replaced(whole, "orvane", "#!/bin/sh\necho hi\n")); },
       "update package: `orvane` is not a program of this machine"},
      {"entry expanding past the bound",
       [&](Folder& app) { return app.package(with(whole, {Kind::file, "big", std::string(200'000, '\0'), 0644, ""})); },
       "update package: unpacks to more than 100000 bytes", {.unpacked_bytes = 100'000}},
      {"too many entries", [&](Folder& app) { return app.package(whole); }, "update package: more than 4 entries",
       {.entries = 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so a change that one case let through can't hide in the next
    // snapshot.
    Folder app;
    const auto before = tree_of(app.folder);
    Status installed = update::install_package(app.program, app.record(), c.package(app), {.limits = c.limits});
    ASSERT_FALSE(installed);
    // rfind from position 0 can match only at the start, so this is a prefix test; the message may
    // go on with further detail.
    EXPECT_EQ(installed.error().rfind(c.error, 0), 0u) << installed.error();
    EXPECT_EQ(tree_of(app.folder), before);
    EXPECT_FALSE(fs::exists(app.staging));
    // Seen from the program folder, `../escaped` is this path. It lies outside app.folder, so the
    // tree comparison above would not notice it.
    EXPECT_FALSE(fs::exists(app.env.root / "escaped"));
  }
}

// A failure after the first move puts back what was moved: the folder ends
// as it was, wherever the install stopped.
TEST(UpdateInstall, AFailedMovePutsTheOldVersionBack) {
  const std::size_t files = 5;  // the package's files; the program file moves last
  for (std::size_t stop = 1; stop < files; ++stop) {
    SCOPED_TRACE("failing after move " + std::to_string(stop));
    Folder app;
    const auto before = tree_of(app.folder);
    // Declared inside the loop so that the count starts at zero for each stop; the hook changes it
    // by reference while the install runs.
    std::size_t moves = 0;
    update::InstallOptions options;
    // install_package calls this after each move and treats an error from it like a failed move.
    // With stop = 3 the first two calls return success and the third fails, leaving three moves to
    // undo.
    options.after_move = [&](const fs::path&) -> Status {
      return ++moves == stop ? fail("disk on fire") : Status{};
    };
    Status installed = update::install_package(app.program, app.record(), app.package(package_entries("new")), options);
    ASSERT_FALSE(installed);
    // The hook's error comes back word for word, so undoing the moves neither replaces it nor adds
    // a prefix.
    EXPECT_EQ(installed.error(), "disk on fire");
    // Equality of the whole tree means that files the package newly brought are gone again,
    // besides the replaced ones being restored.
    EXPECT_EQ(tree_of(app.folder), before);
    // A completed undo clears the staging folder too, so the next start finds nothing to settle.
    EXPECT_FALSE(fs::exists(app.staging));
  }
}

TEST(UpdateInstall, ThingsInTheWayAreRefusedBeforeAnyMove) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> prepare;
    const char* error;
  };
  // The first row needs an old folder without a file `orvane-confine`, since create_directories
  // throws when a file has that name.
  const Case cases[] = {
      {"a folder where a file goes", [](const fs::path& folder) { fs::create_directories(folder / "orvane-confine"); },
       "is in the way: it is a folder"},
      {"a file where a folder goes",
       [](const fs::path& folder) {
         // The folder has to go first, because a file can't be written over a directory.
         // remove_all does nothing if there is none.
         fs::remove_all(folder / "resources");
         test_support::write_text(folder / "resources", "a file");
       },
       "is in the way: it is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder app;
    c.prepare(app.folder);
    // Taken after prepare, so the obstacle is part of the expected tree: the install must leave it
    // in place as well.
    const auto before = tree_of(app.folder);
    Status installed = update::install_package(app.program, app.record(), app.package(package_entries("new")));
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << installed.error();
    EXPECT_EQ(tree_of(app.folder), before);
    EXPECT_FALSE(fs::exists(app.staging));
  }
}

// While one install holds the folder, another is refused and a start
// settles nothing.
TEST(UpdateInstall, OneInstallAtATime) {
  Folder app;
  // An flock lock belongs to the open file, not to the process. This separate open therefore shuts
  // out an install in the same process, just as another process would. It also fixes what the lock
  // is on: the program folder itself.
  Fd held(::open(app.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  // Gives settling something it would remove if it ignored the lock. Without this folder the
  // answer `nothing` below would prove little.
  fs::create_directories(app.staging / "package");
  const auto before = tree_of(app.folder);
  Status installed = update::install_package(app.program, app.record(), app.package(package_entries("new")));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "update: another install into " + app.folder.string() + " is running");
  auto settled = update::settle_interrupted(app.program);
  ASSERT_TRUE(settled) << settled.error();
  // A busy folder is not an error for a start: it reports `nothing` and leaves the staging folder,
  // which may belong to the install that is running.
  EXPECT_EQ(*settled, update::Settled::nothing);
  EXPECT_TRUE(fs::exists(app.staging));
  EXPECT_EQ(tree_of(app.folder), before);

  // Closing the only descriptor of that open file releases the lock.
  held.reset();
  settled = update::settle_interrupted(app.program);
  ASSERT_TRUE(settled) << settled.error();
  // The same call now gets the lock. The staging folder holds no journal, so there are no moves to
  // undo and it is simply removed.
  EXPECT_EQ(*settled, update::Settled::removed);
  EXPECT_FALSE(fs::exists(app.staging));
}

// An install whose process ends between two moves (as a crash or a kill
// would end it) leaves a mix; the next start of the harness, given the
// program file, puts back one whole version: the old one while the program
// file was not yet moved, else the new one.
TEST(UpdateInstall, TheNextStartSettlesAnInstallStoppedBetweenMoves) {
  ASSERT_TRUE(runtime::archive_library());  // loaded before the fork, not in the child
  // One round for each move. The sixth is the move of the program file, so stops 1 to 5 must end
  // with the old version and stop 6 with the new one.
  const std::size_t files = 6;
  for (std::size_t stop = 1; stop <= files; ++stop) {
    SCOPED_TRACE("ended after move " + std::to_string(stop));
    Folder app;
    const auto before = tree_of(app.folder);
    const std::string bytes = app.package(package_entries("new"));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::size_t moves = 0;
      update::InstallOptions options;
      options.after_move = [&](const fs::path&) -> Status {
        // _exit runs no destructors and no exit handlers, so the child cleans up nothing and the
        // staging folder stays as a kill would leave it. Code 0 means the chosen move was reached;
        // the 1 further down means that the install returned first.
        if (++moves == stop) ::_exit(0);
        return {};
      };
      (void)update::install_package(app.program, app.record(), bytes, options);
      ::_exit(1);
    }
    int status = 0;
    // Waiting for the child also makes sure that its descriptors are closed, and with them its
    // lock on the folder, before the next start tries to settle.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the install did not stop at the move";
    ASSERT_TRUE(fs::exists(app.staging));
    // Proves that the child really left a changed folder; otherwise "the old version was put back"
    // could pass with nothing to undo.
    ASSERT_NE(tree_of(app.folder), before);

    // A real start of the command in its own process, which knows nothing of the install but the
    // program path and what lies on disk.
    auto run = test_support::run_orvane_cmd({"--install-target", app.program.string(), "opened"});
    EXPECT_EQ(run.code, 0) << run.error_text;
    const bool whole_new = stop == files;
    EXPECT_EQ(tree_of(app.folder),
              whole_new ? update_test::installed_tree("new", {{"notes.txt", before.at("notes.txt")}}) : before);
    EXPECT_FALSE(fs::exists(app.staging));
    // Compares the whole log, so settling must write exactly one line. Each round has its own data
    // folder, so no lines carry over.
    EXPECT_EQ(update_test::log_messages(app.env.data),
              std::vector<std::string>{whole_new ? "update install interrupted: the new version was already whole"
                                                 : "update install interrupted: the old version was put back"});
  }
}

// What settling finds beside the folder, when no install is running.
TEST(UpdateInstall, SettlingWhatAnInstallLeft) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& staging)> leave;
    std::optional<update::Settled> settled;  // none: an error, and the staging folder stays
  };
  // The rows go by what is left: no staging folder, one without a journal, and two with a journal
  // that can't be used. Only the last kind is an error.
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, update::Settled::nothing},
      {"unpacking stopped before the journal",
       [](const fs::path& staging) { test_support::write_text(staging / "package" / "orvane", "half"); },
       update::Settled::removed},
      {"a journal that is not one", [](const fs::path& staging) { test_support::write_text(staging / "journal.json", "{"); },
       std::nullopt},
      {"a journal that climbs out",
       [](const fs::path& staging) {
         // This is well-formed JSON, but the target `../x` points beside the program folder. It
         // must be refused before settling touches any file there.
         test_support::write_text(staging / "journal.json",
                                  R"({"version":"1.0.0","folders":[],"files":[{"entry":"orvane","target":"../x","kept":false}]})");
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder app;
    const auto before = tree_of(app.folder);
    c.leave(app.staging);
    // Read after the leftovers are made and before settling, so the error branch can compare the
    // state before and after.
    const bool left = fs::exists(app.staging);
    auto settled = update::settle_interrupted(app.program);
    if (c.settled) {
      ASSERT_TRUE(settled) << settled.error();
      EXPECT_EQ(*settled, *c.settled);
      EXPECT_FALSE(fs::exists(app.staging));
    } else {
      ASSERT_FALSE(settled);
      EXPECT_EQ(settled.error().rfind("update: settle " + app.staging.string() + ": install journal: ", 0), 0u)
          << settled.error();
      // A journal that can't be used may be the only record of what was moved, so the staging
      // folder is kept.
      EXPECT_EQ(fs::exists(app.staging), left);
    }
    // Holds for every row: none of these leftovers may change the program folder.
    EXPECT_EQ(tree_of(app.folder), before);
  }
}

}  // namespace
