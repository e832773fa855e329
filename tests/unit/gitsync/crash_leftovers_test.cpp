// What a crash, a power loss or a command cutting files leaves in `.git`: a
// lock nobody holds any more, a loose object cut short, garbage, a pipe or a
// link at an object's name. The steps run as the program runs them, in the
// repository helper, on real repositories and the test class server: a lock
// no running process can hold is set aside (and the activity log says so)
// while one a git of the student's may still use is kept; a save never
// answers a commit whose blobs cannot be read back, and no bad object holds
// a step near its bound.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gitsync/confined.h"
#include "gitsync/gitsync.h"
#include "gitsync/set_aside.h"
#include "gitsync/sound_objects.h"
#include "runtime/paths.h"
#include "support.h"
#include "support/classroom.h"
#include "util/landlock.h"
#include "util/process.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::student_git;
using gitsync_test::read_whole;
using gitsync_test::Workspace;
namespace fs = std::filesystem;

const std::vector<std::string> kCookie = {"Cookie: sid=s1"};
// A step's bound here: a step spinning on a bad object is stopped at it,
// far short of the usual three minutes, and the test sees it did.
constexpr auto kBound = std::chrono::seconds(30);

// The activity folder with a first save on the test class server.
struct Folder {
  Workspace workspace;
  test_support::Classroom classroom{workspace.root() / "server"};
  fs::path bare = workspace.root() / "server" / "classroom-root" / "git" / "team.git";
  TeamRemote remote{workspace.folder(), classroom.url("/git/team.git"), kCookie, {}};
  int saves = 0;

  Folder() {
    fs::create_directories(bare.parent_path());
    git(bare.parent_path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
    workspace.write("src/app.ts", "export const app = 0;\n");
    auto first = confined::save_order(remote, "first");
    EXPECT_TRUE(first) << first.error();
  }
  const fs::path& path() const { return workspace.folder(); }
  // A save with src/app.ts changed, under the test's bound.
  Result<Saved> save() {
    workspace.write("src/app.ts", "export const app = " + std::to_string(++saves) + ";\n");
    return run_saved("save-order");
  }
  Result<Saved> run_saved(const std::string& step, const std::string& revision = {}) {
    return confined::run_saved(request(step, revision), kBound);
  }
  Result<json> run(const std::string& step, const std::string& revision = {}) {
    return confined::run(request(step, revision), kBound);
  }
  wire::Request request(const std::string& step, const std::string& revision) {
    wire::Request request;
    request.step = step;
    request.folder = path();
    request.url = remote.url;
    request.headers = kCookie;
    request.message = step;
    request.revision = revision;
    return request;
  }
  std::string head() { return git(path(), {"rev-parse", "HEAD"}); }
};

// The activity log's lines.
std::string activity_log() {
  std::error_code error;
  const fs::path log = runtime::data_dir() / "deeplink.log";
  return fs::exists(log, error) ? read_whole(log) : std::string();
}

void make_aged(const fs::path& file, std::chrono::seconds age) {
  std::ofstream(file) << "left by a process that ended\n";
  if (age.count() == 0) return;
  const struct timespec then[2] = {{::time(nullptr) - age.count(), 0}, {::time(nullptr) - age.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), then, 0), 0);
}

TEST(StaleLocks, ALockNoRunningProcessCanHoldIsSetAsideAndALiveOneKept) {
  struct Case {
    const char* lock;
    std::chrono::seconds age;
    bool git_running;
    bool set_aside;
  };
  const Case cases[] = {
      {".git/index.lock", std::chrono::hours(1), false, true},
      {".git/index.lock", std::chrono::hours(1), true, false},
      {".git/index.lock", std::chrono::seconds(0), false, false},
      {".git/refs/heads/main.lock", std::chrono::hours(1), false, true},
      {".git/refs/heads/main.lock", std::chrono::hours(1), true, false},
      {".git/HEAD.lock", std::chrono::hours(1), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lock) + (c.age.count() == 0 ? " made now" : " an hour old") +
                 (c.git_running ? ", a git of the student's running in the folder" : ""));
    Folder folder;
    const fs::path lock = folder.path() / c.lock;
    make_aged(lock, c.age);
    process::Child running;
    if (c.git_running) running = student_git(folder.path());
    const std::string before = folder.head();
    auto saved = folder.save();
    if (c.set_aside) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_FALSE(fs::exists(lock));
      EXPECT_NE(folder.head(), before);
      const std::string log = activity_log();
      EXPECT_NE(log.find("set aside " + (folder.path() / c.lock).string()), std::string::npos) << log;
      // Kept where git never reads it as a reference or a lock.
      int kept = 0;
      for (const auto& entry : fs::directory_iterator(folder.path() / ".git" / std::string(stale_locks_folder))) {
        EXPECT_EQ(read_whole(entry.path()), "left by a process that ended\n");
        ++kept;
      }
      EXPECT_EQ(kept, 1);
      EXPECT_EQ(git(folder.path(), {"for-each-ref", "--format=%(refname)"}), "refs/heads/main\nrefs/remotes/origin/main");
    } else {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().find("took longer"), std::string::npos) << saved.error();
      EXPECT_TRUE(fs::exists(lock));
      EXPECT_EQ(read_whole(lock), "left by a process that ended\n");
      EXPECT_EQ(folder.head(), before);
    }
    if (running.valid()) running.kill();
  }
}

// The loose object file of `object` in the folder's repository.
fs::path object_file(const fs::path& folder, const std::string& object) {
  return folder / ".git" / "objects" / object.substr(0, 2) / object.substr(2);
}

// Text that compresses to some kilobytes.
std::string notes_text() {
  std::string text;
  unsigned value = 12345;
  for (int i = 0; i < 4000; ++i) {
    value = value * 1103515245u + 12345u;
    text += std::to_string(value % 100000) + (i % 12 == 11 ? "\n" : " ");
  }
  return text;
}

enum class Damage { truncated, garbage, garbage_behind_header, pipe, link };

void damage(const fs::path& file, Damage how, const fs::path& other_object) {
  const std::string bytes = read_whole(file);
  ASSERT_GT(bytes.size(), 64u);
  fs::remove(file);
  switch (how) {
    case Damage::truncated: std::ofstream(file, std::ios::binary) << bytes.substr(0, bytes.size() / 2); break;
    case Damage::garbage: std::ofstream(file, std::ios::binary) << std::string(bytes.size(), '\x5a'); break;
    case Damage::garbage_behind_header:
      std::ofstream(file, std::ios::binary) << bytes.substr(0, 2) + std::string(bytes.size() - 2, '\x01');
      break;
    case Damage::pipe: ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); break;
    case Damage::link: fs::create_symlink(other_object, file); break;
  }
}

// Every object the folder's history names can be read back.
void expect_every_object_readable(const fs::path& folder) {
  process::Command command;
  command.argv = {"git", "fsck", "--full", "--no-dangling"};
  command.cwd = folder.string();
  auto checked = process::run_capture(command, {.timeout = std::chrono::minutes(2)});
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_TRUE(checked->status.success()) << checked->stdout_text << checked->stderr_text;
}

TEST(DamagedObjects, ASaveStoresAnUnchangedFilesBadObjectAgain) {
  const std::pair<const char*, Damage> cases[] = {
      {"cut short", Damage::truncated},
      {"garbage", Damage::garbage},
      {"garbage behind a zlib header", Damage::garbage_behind_header},
      {"a pipe", Damage::pipe},
      {"a link to another object", Damage::link},
  };
  for (const auto& [name, how] : cases) {
    SCOPED_TRACE(name);
    Folder folder;
    folder.workspace.write("notes.txt", notes_text());
    ASSERT_TRUE(folder.save());
    const std::string notes = git(folder.path(), {"rev-parse", "HEAD:notes.txt"});
    const std::string app = git(folder.path(), {"rev-parse", "HEAD:src/app.ts"});
    damage(object_file(folder.path(), notes), how, object_file(folder.path(), app));
    // notes.txt is unchanged: only src/app.ts is staged.
    auto saved = folder.save();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(git(folder.path(), {"rev-parse", "HEAD:notes.txt"}), notes);
    EXPECT_EQ(git(folder.path(), {"cat-file", "blob", "HEAD:notes.txt"}), notes_text());
    expect_every_object_readable(folder.path());
    // The server got every object too.
    EXPECT_EQ(git(folder.bare, {"rev-parse", "main"}), folder.head());
    EXPECT_EQ(git(folder.bare, {"cat-file", "-s", notes}), std::to_string(notes_text().size()));
  }
}

TEST(DamagedObjects, APushAndARestoreOverACutObjectEndWithAnErrorWithinTheirBound) {
  Folder folder;
  // A file committed by the student's git, not yet sent: the push reads it.
  folder.workspace.write("notes.txt", notes_text());
  git(folder.path(), {"add", "notes.txt"});
  git(folder.path(), {"commit", "-q", "-m", "notes"});
  const std::string notes = git(folder.path(), {"rev-parse", "HEAD:notes.txt"});
  const std::string with_notes = folder.head();
  damage(object_file(folder.path(), notes), Damage::truncated, {});
  auto pushed = folder.run("push");
  ASSERT_FALSE(pushed);
  EXPECT_NE(pushed.error().find("cannot be read: .git/objects/" + notes.substr(0, 2) + "/" + notes.substr(2)),
            std::string::npos)
      << pushed.error();
  EXPECT_EQ(pushed.error().find("took longer"), std::string::npos) << pushed.error();

  // The file gone from the folder and the commit naming it restored.
  fs::remove(folder.path() / "notes.txt");
  git(folder.path(), {"rm", "-q", "--cached", "notes.txt"});
  git(folder.path(), {"commit", "-q", "-m", "no notes"});
  auto restored = folder.run("reset", with_notes);
  ASSERT_FALSE(restored);
  EXPECT_NE(restored.error().find("cannot be read"), std::string::npos) << restored.error();
  EXPECT_EQ(restored.error().find("took longer"), std::string::npos) << restored.error();
}

// A file's two versions, each compressing to some kilobytes.
std::string version(int number) { return notes_text() + "version " + std::to_string(number); }

// The newest backup's commit, as 40 hex digits.
std::string newest_backup(const fs::path& folder) {
  return git(folder, {"for-each-ref", "--sort=-refname", "--count=1", "--format=%(objectname)", "refs/orvane/backup/"});
}

TEST(DamagedObjects, EveryBackupTakenBeforeFilesAreOverwrittenRestoresOverACutObject) {
  // Each step overwrites a.txt (or removes it) after keeping a backup.
  struct Case {
    const char* name;
    std::function<Result<json>(Folder&, const std::string& first)> step;
    bool edited = true;  // src/app.ts changed since the last save
  };
  const auto reset_to_first = [](Folder& folder, const std::string& first) { return folder.run("reset", first); };
  const Case cases[] = {
      {"the reset to a backup", reset_to_first},
      // Only main's commits would be lost: main itself is the backup.
      {"the reset to a backup, nothing else changed", reset_to_first, false},
      {"the team's reset",
       [](Folder& folder, const std::string& first) -> Result<json> {
         // The team's main went back to the first version meanwhile.
         git(folder.bare, {"update-ref", "refs/heads/main", first});
         wire::Request request = folder.request("leader", {});
         request.takeover = true;
         request.title = "a1";
         return confined::run(request, kBound);
       }},
      {"a discard", [](Folder& folder, const std::string&) { return folder.run("discard"); }},
      {"the team move",
       [](Folder& folder, const std::string&) -> Result<json> {
         wire::Request request = folder.request("retarget", {});
         request.url = folder.classroom.url("/git/other.git");
         return confined::run(request, kBound);
       }},
  };
  // Each case runs whole, whatever the one before it found.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    Folder folder;
    folder.workspace.write("a.txt", version(1));
    ASSERT_TRUE(folder.save());
    const std::string first = folder.head();
    folder.workspace.write("a.txt", version(2));
    ASSERT_TRUE(folder.save());
    const std::string second = git(folder.path(), {"rev-parse", "HEAD:a.txt"});
    damage(object_file(folder.path(), second), Damage::truncated, {});
    const std::string app = c.edited ? "export const app = 'edited';\n" : read_whole(folder.path() / "src/app.ts");
    if (c.edited) folder.workspace.write("src/app.ts", app);

    auto stepped = c.step(folder, first);
    ASSERT_TRUE(stepped) << stepped.error();
    const std::string backup = newest_backup(folder.path());
    ASSERT_FALSE(backup.empty());
    EXPECT_TRUE(git(folder.path(), {"cat-file", "blob", backup + ":a.txt"}, true) == version(2));
    auto restored = folder.run("reset", backup);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(read_whole(folder.path() / "a.txt") == version(2));
    EXPECT_EQ(read_whole(folder.path() / "src/app.ts"), app);
    const std::string log = activity_log();
    EXPECT_NE(log.find((folder.path() / "a.txt").string() + ": its stored copy (.git/objects/" + second.substr(0, 2) +
                       "/" + second.substr(2) + ") could not be read (cut short)"),
              std::string::npos)
        << log;
  }();
}

TEST(DamagedObjects, AReStoreKeepsTheSizeRuleAndTheLogSaysWhatWasRepaired) {
  struct Case {
    const char* name;
    std::optional<off_t> grown;  // a.txt's size after the damage, sparse; unchanged when none
    const char* logged;
  };
  const Case cases[] = {
      {"the file unchanged", std::nullopt, "stored again from the file"},
      {"the file grown past the bound", static_cast<off_t>(size_limit) + 1,
       "the file is larger than 50 MiB, so it is left out as a save leaves out such files"},
      {"the file grown to gigabytes", off_t{6} << 30,
       "the file is larger than 50 MiB, so it is left out as a save leaves out such files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    folder.workspace.write("a.txt", version(1));
    ASSERT_TRUE(folder.save());
    const std::string stored = git(folder.path(), {"rev-parse", "HEAD:a.txt"});
    damage(object_file(folder.path(), stored), Damage::truncated, {});
    if (c.grown) gitsync_test::sparse_file(folder.path() / "a.txt", *c.grown);

    auto saved = folder.save();
    ASSERT_TRUE(saved) << saved.error();
    if (c.grown) {
      // Left out of the save, as the staging leaves out a file that large
      // (the first save's copy is on the team's server alone now).
      EXPECT_EQ(git(folder.path(), {"ls-tree", "--name-only", "HEAD", "a.txt"}), "");
      EXPECT_EQ(saved->too_large, std::vector<std::string>{"a.txt"});
      EXPECT_EQ(fs::file_size(folder.path() / "a.txt"), static_cast<std::uintmax_t>(*c.grown));
    } else {
      EXPECT_TRUE(git(folder.path(), {"cat-file", "blob", "HEAD:a.txt"}) == version(1));
      expect_every_object_readable(folder.path());
    }
    EXPECT_EQ(git(folder.bare, {"rev-parse", "main"}), folder.head());
    const std::string log = activity_log();
    const std::string line = (folder.path() / "a.txt").string() + ": its stored copy (.git/objects/" +
                             stored.substr(0, 2) + "/" + stored.substr(2) +
                             ") could not be read (cut short) and was set aside as .git/orvane-damaged-objects/";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

std::string this_boot() {
  auto boot = current_boot();
  EXPECT_TRUE(boot) << boot.error();
  return boot ? *boot : std::string();
}

// How many records of the folder's memory of sound objects name `object`.
std::size_t times_remembered(const fs::path& folder, const std::string& object) {
  const fs::path file = sound_objects_file(folder);
  if (!fs::exists(file)) return 0;
  auto read = read_sound_records(read_whole(file), this_boot());
  EXPECT_TRUE(read) << read.error();
  if (!read) return 0;
  return static_cast<std::size_t>(std::count_if(read->records.begin(), read->records.end(), [&](const SoundRecord& record) {
    return to_hex(record.id) == object;
  }));
}

// Whether the folder's bad object `object` was set aside.
bool set_aside_object(const fs::path& folder, const std::string& object) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder / ".git" / std::string(damaged_objects_folder), error)) {
    if (entry.path().filename().string().ends_with("-" + object)) return true;
  }
  return false;
}

// Damage written into the object's own file: its inode stays, and its
// modification time is set back to what it was.
enum class InPlace { cut_short, written_over };

void damage_in_place(const fs::path& file, InPlace how) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  if (how == InPlace::cut_short) {
    ASSERT_EQ(::truncate(file.c_str(), before.st_size / 2), 0);
  } else {
    std::fstream(file, std::ios::binary | std::ios::in | std::ios::out) << std::string(before.st_size - 2, '\x01');
  }
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
}

// The helper's forms: confined by Landlock, and in a sandbox of its own
// (a Landlock that cannot confine moves; unconfined where bwrap cannot make
// one).
struct HelperForm {
  const char* name;
  const char* landlock_abi;
};
constexpr HelperForm kHelperForms[] = {{"confined by Landlock", nullptr}, {"in a sandbox of its own", "1"}};

// A helper's memory of the loose objects found sound outlives it: a fresh
// helper inflates none that an earlier one found sound while its file stays
// the same, and one damaged in its very file since is caught all the same.
TEST(DamagedObjects, AFreshHelperRecallsSoundObjectsAndStillCatchesOneDamagedSince) {
  struct Case {
    InPlace damage;
    HelperForm form;
  };
  std::vector<Case> cases;
  for (const HelperForm& form : kHelperForms) {
    cases.push_back({InPlace::cut_short, form});
    cases.push_back({InPlace::written_over, form});
  }
  for (const Case& test : cases) {
    SCOPED_TRACE(fmt::format("{}, {}", test.form.name, test.damage == InPlace::cut_short ? "cut short" : "written over"));
    Folder folder;
    if (test.form.landlock_abi != nullptr) {
      if (landlock::abi_version() == 0) continue;
      folder.workspace.env.environment.set("ORVANE_LANDLOCK_ABI", test.form.landlock_abi);
    }
    // Objects the student's git wrote: a helper inflates each to know it sound.
    folder.workspace.write("notes.txt", notes_text());
    folder.workspace.write("more.txt", notes_text() + "more\n");
    git(folder.path(), {"add", "notes.txt", "more.txt"});
    const std::string notes = git(folder.path(), {"hash-object", "notes.txt"});
    const std::string more = git(folder.path(), {"hash-object", "more.txt"});
    confined::stop_all(std::chrono::seconds(10));
    ASSERT_TRUE(folder.save());
    EXPECT_EQ(times_remembered(folder.path(), notes), 1U);
    EXPECT_EQ(times_remembered(folder.path(), more), 1U);

    // Fresh helpers find both remembered: neither is inflated again.
    for (int fresh = 0; fresh < 2; ++fresh) {
      confined::stop_all(std::chrono::seconds(10));
      const std::uint64_t starts = confined::helper_starts();
      ASSERT_TRUE(folder.save());
      EXPECT_EQ(confined::helper_starts() - starts, 1U);
      // It keeps the memory: the object it wrote is there.
      EXPECT_EQ(times_remembered(folder.path(), git(folder.path(), {"rev-parse", "HEAD:src/app.ts"})), 1U);
      EXPECT_EQ(times_remembered(folder.path(), notes), 1U) << "inflated again by fresh helper " << fresh;
      EXPECT_EQ(times_remembered(folder.path(), more), 1U) << "inflated again by fresh helper " << fresh;
    }

    // notes.txt's object damaged in its own file, after it was remembered.
    damage_in_place(object_file(folder.path(), notes), test.damage);
    confined::stop_all(std::chrono::seconds(10));
    auto saved = folder.save();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(set_aside_object(folder.path(), notes));
    EXPECT_EQ(git(folder.path(), {"cat-file", "blob", "HEAD:notes.txt"}), notes_text());
    expect_every_object_readable(folder.path());
    EXPECT_EQ(times_remembered(folder.path(), more), 1U);
  }
}

// The memory is read as outside input: whatever its file holds, a damaged
// object is caught and the save goes on; one the helper could open is then
// one it reads whole. A memory of another boot is never taken at its word,
// even where it names the damaged file as it is now.
TEST(DamagedObjects, AnUnreadableMemoryOfSoundObjectsIsWrittenAnewAndCatchesADamagedObject) {
  // The memory as the helper left it, the damaged object's id and its file.
  struct Made {
    const fs::path& memory;
    const std::string& valid;
    const std::string& object;
    const fs::path& object_file;
  };
  struct Case {
    const char* name;
    std::function<void(const Made&)> make;
  };
  const std::size_t header = sound_header(this_boot()).size();
  const Case cases[] = {
      {"garbage", [](const Made& made) { std::ofstream(made.memory) << std::string(4000, 'x'); }},
      {"another header",
       [](const Made& made) { std::ofstream(made.memory, std::ios::binary) << "orvane-sound-v9\n" << made.valid.substr(16); }},
      {"ending inside a record",
       [](const Made& made) {
         std::ofstream(made.memory, std::ios::binary) << made.valid << made.valid.substr(made.valid.size() - 40);
       }},
      {"a record's check wrong",
       [header](const Made& made) {
         std::string bytes = made.valid;
         bytes[header + 20] ^= 1;
         std::ofstream(made.memory, std::ios::binary) << bytes;
       }},
      {"past its bound",
       [](const Made& made) {
         std::ofstream(made.memory, std::ios::binary)
             << made.valid << std::string((kMostSoundObjects + 1) * kSoundRecordBytes, '\0');
       }},
      {"a link to another file",
       [](const Made& made) {
         const fs::path elsewhere = made.memory.parent_path() / "elsewhere";
         std::ofstream(elsewhere, std::ios::binary) << made.valid;
         fs::create_symlink(elsewhere, made.memory);
       }},
      {"a folder", [](const Made& made) { fs::create_directory(made.memory); }},
      {"another boot's, naming the damaged file as it is now",
       [](const Made& made) {
         SoundRecord record;
         for (std::size_t i = 0; i < GIT_OID_RAWSZ; ++i)
           record.id.id[i] = static_cast<unsigned char>(std::stoi(made.object.substr(2 * i, 2), nullptr, 16));
         struct stat info {};
         ASSERT_EQ(::stat(made.object_file.c_str(), &info), 0);
         record.stamp = file_stamp(info);
         std::ofstream(made.memory, std::ios::binary)
             << sound_header("00000000-0000-0000-0000-000000000000") << sound_record_bytes(record);
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Folder folder;
    folder.workspace.write("notes.txt", notes_text());
    git(folder.path(), {"add", "notes.txt"});
    const std::string notes = git(folder.path(), {"hash-object", "notes.txt"});
    ASSERT_TRUE(folder.save());
    confined::stop_all(std::chrono::seconds(10));
    const fs::path memory = sound_objects_file(folder.path());
    const std::string valid = read_whole(memory);
    ASSERT_GT(valid.size(), header);
    fs::remove(memory);
    const fs::path object = object_file(folder.path(), notes);
    damage_in_place(object, InPlace::cut_short);
    test.make(Made{memory, valid, notes, object});
    auto saved = folder.save();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(set_aside_object(folder.path(), notes));
    EXPECT_EQ(git(folder.path(), {"cat-file", "blob", "HEAD:notes.txt"}), notes_text());
    if (fs::is_regular_file(fs::symlink_status(memory))) {
      auto read = read_sound_records(read_whole(memory), this_boot());
      ASSERT_TRUE(read) << read.error();
      EXPECT_FALSE(read->damaged);
    }
  }
}

// A file, link or pipe where the program sets aside what would stop a step
// fails the step saying so, not "the index is locked" with the cause only
// in the activity log.
TEST(StaleLocks, AStepWhoseOwnFoldersAreNotFoldersSaysSo) {
  enum class Kind { file, link, pipe };
  struct Case {
    std::string_view folder;
    Kind kind;
    const char* said;
  };
  const Case cases[] = {
      {stale_locks_folder, Kind::file, "a file"},
      {stale_locks_folder, Kind::link, "a link"},
      {stale_locks_folder, Kind::pipe, "a pipe"},
      {damaged_objects_folder, Kind::file, "a file"},
  };
  for (const Case& c : cases) {
    const std::string own = ".git/" + std::string(c.folder);
    SCOPED_TRACE(own + " as " + c.said);
    Folder folder;
    const fs::path at = folder.path() / own;
    switch (c.kind) {
      case Kind::file: std::ofstream(at) << "not a folder\n"; break;
      case Kind::link: fs::create_directory_symlink(folder.path() / "src", at); break;
      case Kind::pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); break;
    }
    // A lock a crash left, which would be set aside there.
    make_aged(folder.path() / ".git" / "index.lock", std::chrono::hours(1));
    const std::string before = folder.head();
    auto saved = folder.save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find(own + " is " + c.said + ", not a folder"), std::string::npos) << saved.error();
    EXPECT_EQ(folder.head(), before);
  }
}

}  // namespace
}  // namespace orvane::gitsync
