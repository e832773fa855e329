/*
 * Exercises the installation of the bundled runtimes, from picking a resources folder and reading
 * its manifest to unpacking the archive into the data folder. The tests write an archive and a
 * manifest, call ensure_runtimes_from and then compare the answer with what is on disk. A finished
 * runtime lies in runtimes/<id> and holds a regular file named .complete; unpack_seconds is above
 * zero for the call that unpacked it and zero for a call that found it ready. The later tests
 * cover leftovers of broken runs, callers racing in threads and processes, and archives or folders
 * that must make the call fail.
 */
#include "runtime/runtimes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <vector>

#include "support/files.h"
#include "support/environment.h"
#include "support/runtime_archive.h"
#include "util/rt.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;
using test_support::ArchiveEntry;
using test_support::entry_names;
using test_support::fixture_manifest;
using test_support::fixture_runtime_entries;
using test_support::read_whole;
using test_support::ScopedEnvironment;
using test_support::TempEnvironment;
using test_support::write_resources;
using Kind = ArchiveEntry::Kind;

class Runtimes : public ::testing::Test {
 protected:
  TempEnvironment folders;
  // Members are initialised in the order they are declared, so folders has to stay above this
  // line.
  fs::path resources = folders.root / "resources";
};

TEST_F(Runtimes, FirstCallUnpacksSecondFindsTheMarker) {
  write_resources(resources, fixture_runtime_entries(), fixture_manifest("rt-1"));
  auto first = ensure_runtimes_from({resources});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->root, folders.data / "runtimes" / "rt-1");
  EXPECT_EQ(first->manifest.node, "22.24.0");
  EXPECT_GT(first->unpack_seconds, 0);
  EXPECT_EQ(read_whole(first->root / ".complete"), "rt-1");
  // The id is the sole entry, so the work folder used during unpacking must be gone by the time
  // the call returns.
  EXPECT_EQ(entry_names(folders.data / "runtimes"), std::vector<std::string>{"rt-1"});
  // The link keeps its relative target, so it still holds after the runtime has moved from the
  // work folder to its final name.
  EXPECT_EQ(fs::read_symlink(first->root / "node/bin/npm"), fs::path("../lib/npm-cli.js"));
  EXPECT_EQ(fs::status(first->root / "python/bin/python3").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  // stat gives the time in Unix seconds, which can be compared directly; the clock behind
  // fs::last_write_time may count from another epoch. The file has to carry a fixed past time, not
  // the moment of unpacking.
  struct stat info {};
  ASSERT_EQ(::stat((first->root / "uv/uv").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1'700'000'000);

  // A second call never reads the archive: it may be garbage by now.
  std::ofstream(resources / "runtimes.tar.gz", std::ios::trunc) << "not an archive";
  auto second = ensure_runtimes_from({resources});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->root, first->root);
  EXPECT_EQ(second->unpack_seconds, 0);
}

TEST_F(Runtimes, CandidatesAreTriedInOrder) {
  fs::path empty = folders.root / "empty";
  fs::path manifest_is_folder = folders.root / "folder-manifest";
  fs::create_directories(empty);
  // A folder stands where the manifest file should be, beside a good archive, so a check that the
  // name merely exists would wrongly choose this candidate.
  fs::create_directories(manifest_is_folder / "runtimes.json");
  test_support::write_tar_gz(manifest_is_folder / "runtimes.tar.gz", fixture_runtime_entries());
  write_resources(resources, fixture_runtime_entries(), fixture_manifest("chosen"));
  fs::path linked = folders.root / "linked";
  fs::create_directories(linked);
  fs::create_symlink(resources / "runtimes.tar.gz", linked / "runtimes.tar.gz");
  fs::create_symlink(resources / "runtimes.json", linked / "runtimes.json");

  // The first three candidates do not exist, are empty or have no manifest file. They are passed
  // over without an error, and the search goes on to the next.
  auto installed = ensure_runtimes_from({folders.root / "missing", empty, manifest_is_folder, linked, resources});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->manifest.id, "chosen");

  auto none = ensure_runtimes_from({empty, manifest_is_folder});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "bundled runtimes not found (run `pnpm fetch-runtimes`)");
  // An empty list fails like a list without a usable folder.
  EXPECT_FALSE(ensure_runtimes_from({}));
}

TEST_F(Runtimes, CandidateListStartsWithTheVariableAndTheResourceFolder) {
  ScopedEnvironment environment;
  environment.set("ORVANE_RESOURCES_DIR", "/from/variable");
  std::vector<fs::path> candidates = resource_candidates(fs::path("/app"));
  // The last two candidates are relative to the running binary, here the test program, and
  // /proc/self/exe is the link that names it. The ".." stays in the expected path because the list
  // is compared as written, not resolved.
  fs::path program = fs::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(candidates, (std::vector<fs::path>{"/from/variable", "/app/resources", program / "resources",
                                               program / ".." / "share" / "orvane" / "resources"}));
  // The invalid byte makes the variable count as unset, and nullopt leaves out the application
  // folder. The first entry left is the one beside the program.
  environment.set("ORVANE_RESOURCES_DIR", "/bad\xff");
  EXPECT_EQ(resource_candidates(std::nullopt).front(), program / "resources");
}

TEST_F(Runtimes, ManifestErrorsStopBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string error_start;
    std::string error_part;
  };
  const Case cases[] = {
      {"syntax error names line and column", "{\n  \"id\": ,\n}", "parse manifest: ", "line 2, column"},
      {"missing field", R"({"id":"a","target":"t","python":"p","uv":"u"})", "parse manifest: ",
       "missing field `node`"},
      {"field of the wrong type", R"({"id":"a","target":"t","python":3,"uv":"u","node":"n"})",
       "parse manifest: ", "`python`"},
      {"not an object", "[]", "parse manifest: ", "object"},
      {"id leaving the runtimes folder", R"({"id":"../x","target":"t","python":"p","uv":"u","node":"n"})",
       "parse manifest: ", "`id`"},
      {"empty id", R"({"id":"","target":"t","python":"p","uv":"u","node":"n"})", "parse manifest: ", "`id`"},
      {"not UTF-8", "{\"id\":\"\xff\"}", "read manifest: ", "UTF-8"},
  };
  for (const Case& c : cases) {
    // A complete, good set of resources comes first and then the manifest alone is overwritten, so
    // the failure can have no other cause.
    write_resources(resources, fixture_runtime_entries(), fixture_manifest("unused"));
    std::ofstream(resources / "runtimes.json", std::ios::trunc) << c.manifest;
    auto installed = ensure_runtimes_from({resources});
    ASSERT_FALSE(installed) << c.name;
    EXPECT_TRUE(installed.error().starts_with(c.error_start)) << c.name << ": " << installed.error();
    EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << c.name << ": " << installed.error();
    // Not even the data folder may exist, so the manifest has to be checked before any folder is
    // made. This also keeps the cases independent of each other.
    EXPECT_FALSE(fs::exists(folders.data)) << c.name;
  }
}

TEST_F(Runtimes, ExtraManifestKeysAreIgnored) {
  write_resources(resources, fixture_runtime_entries(), fixture_manifest("x"));
  std::ofstream(resources / "runtimes.json", std::ios::trunc)
      << R"({"id":"rt-extra","target":"t","python":"p","uv":"u","node":"n","built":"today"})";
  auto installed = ensure_runtimes_from({resources});
  ASSERT_TRUE(installed) << installed.error();
  // The id comes from the overwritten manifest, not from the "x" that the fixture wrote first.
  EXPECT_EQ(installed->manifest.id, "rt-extra");
  EXPECT_EQ(installed->manifest.target, "t");
}

TEST_F(Runtimes, FolderWithoutMarkerIsUnpackedAgain) {
  write_resources(resources, fixture_runtime_entries(), fixture_manifest("rt-1"));
  fs::path target = folders.data / "runtimes" / "rt-1";
  // Stands in for an unpack that was broken off: the folder has its final name and some content
  // but no valid marker.
  fs::create_directories(target / "python");
  std::ofstream(target / "python" / "half-written") << "x";
  fs::create_directories(target / ".complete");  // not a regular file: does not count

  auto installed = ensure_runtimes_from({resources});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_GT(installed->unpack_seconds, 0);
  // The stray file would survive if the archive were unpacked over the old folder, so the folder
  // has to be replaced as a whole.
  EXPECT_FALSE(fs::exists(target / "python" / "half-written"));
  EXPECT_TRUE(fs::is_regular_file(target / ".complete"));
}

TEST_F(Runtimes, UnpackRemovesOtherIdsAndLeftoverWorkFolders) {
  fs::path runtimes = folders.data / "runtimes";
  fs::create_directories(runtimes / "rt-old" / "python");
  // The old runtime is complete and goes all the same: after an unpack just the current id is
  // kept.
  std::ofstream(runtimes / "rt-old" / ".complete") << "rt-old";
  // Work folders are named after the id and the process that made them, so this one looks like the
  // remains of another process.
  fs::create_directories(runtimes / "rt-new.partial-1");
  std::ofstream(runtimes / "stray-file") << "x";
  write_resources(resources, fixture_runtime_entries(), fixture_manifest("rt-new"));

  auto installed = ensure_runtimes_from({resources});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(entry_names(runtimes), std::vector<std::string>{"rt-new"});
}

TEST_F(Runtimes, ConcurrentFirstCallsUnpackOnce) {
  write_resources(resources, fixture_runtime_entries(), fixture_manifest("rt-race"));
  constexpr int kCallers = 8;
  // Each thread writes its own element and the vector is never resized, so no lock is needed. The
  // initial failure would show up if a thread left its slot unwritten.
  std::vector<Result<Installed>> results(kCallers, fail("not run"));
  std::atomic<int> ready{0};
  std::vector<rt::Thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    auto thread = rt::spawn_thread("unpack-test", [&, i] {
      ready.fetch_add(1);
      // Holds every thread here until all eight have arrived, so that the calls overlap instead of
      // running one after another.
      while (ready.load() < kCallers) {
      }
      results[i] = ensure_runtimes_from({resources});
    });
    ASSERT_TRUE(thread) << thread.error();
    threads.push_back(std::move(*thread));
  }
  // The results may be read only after the joins, which make the threads' writes visible here.
  for (rt::Thread& thread : threads) thread.join();

  int unpacked = 0;
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error();
    // Seven of the eight callers have to report 0, which means that they waited for the one
    // unpacking and then used its result.
    if (result->unpack_seconds > 0) ++unpacked;
  }
  EXPECT_EQ(unpacked, 1);
  EXPECT_EQ(entry_names(folders.data / "runtimes"), std::vector<std::string>{"rt-race"});
}

// Several processes of the program starting at once: one unpacks, the others
// wait for it and find its marker; none fails or removes another's runtime.
TEST_F(Runtimes, ConcurrentFirstCallsOfSeveralProcessesUnpackOnce) {
  write_resources(resources, fixture_runtime_entries(), fixture_manifest("rt-procs"));
  constexpr int kProcesses = 6;
  // The pipe serves as a starting gate: nothing is written to it, and the children's reads return
  // once the last write end is closed.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child first closes its own copy of the write end, since its read would otherwise never
    // see the end of the pipe. It leaves through _exit so that the destructors and test reporting
    // it inherited from the parent do not run a second time.
    if (child == 0) {
      ::close(start[1]);
      char byte;
      (void)::read(start[0], &byte, 1);  // returns when the parent closes its end
      // The exit code carries the outcome to the parent: 1 for a failure, 10 for having unpacked,
      // 11 for having found the runtime ready.
      auto installed = ensure_runtimes_from({resources});
      ::_exit(!installed ? 1 : installed->unpack_seconds > 0 ? 10 : 11);
    }
    children.push_back(child);
  }
  ::close(start[0]);
  ::close(start[1]);
  int unpacked = 0;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child ended normally and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "a process failed to install the runtimes";
    if (WEXITSTATUS(status) == 10) ++unpacked;
  }
  EXPECT_EQ(unpacked, 1);
  EXPECT_EQ(entry_names(folders.data / "runtimes"), std::vector<std::string>{"rt-procs"});
  EXPECT_EQ(read_whole(folders.data / "runtimes" / "rt-procs" / ".complete"), "rt-procs");
}

TEST_F(Runtimes, EntriesCannotLeaveTheWorkFolder) {
  fs::path outside = folders.root / "outside";
  fs::create_directories(outside);
  // Serves as the target of the hard link cases and as the one name that may be in this folder
  // afterwards.
  std::ofstream(outside / "existing") << "keep";
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
  };
  // Entries are unpacked in data/runtimes/<id>.partial-<pid>, so three steps up from there lead to
  // the parent of the data folder. In the link cases the order matters: the symlink comes first,
  // so the entry after it would be written or linked through it.
  const Case cases[] = {
      {"dot-dot", {{Kind::file, "python/../../../escape.txt", "x", 0644, ""}}},
      {"absolute path", {{Kind::file, (outside / "absolute.txt").string(), "x", 0644, ""}}},
      {"write through a link",
       {{Kind::symlink, "python", "", 0777, outside.string()}, {Kind::file, "python/through-link.txt", "x", 0644, ""}}},
      {"write through a relative link",
       {{Kind::symlink, "up", "", 0777, "../../.."}, {Kind::file, "up/relative-link.txt", "x", 0644, ""}}},
      {"hard link to outside", {{Kind::hardlink, "node/hard", "", 0644, "../../../outside/existing"}}},
      {"hard link to an absolute path", {{Kind::hardlink, "node/hard", "", 0644, (outside / "existing").string()}}},
      {"hard link through a link",
       {{Kind::symlink, "out", "", 0777, outside.string()}, {Kind::hardlink, "node/hard", "", 0644, "out/existing"}}},
  };
  for (const Case& c : cases) {
    std::vector<ArchiveEntry> entries = c.entries;
    write_resources(resources, entries, fixture_manifest("rt-evil"));
    auto installed = ensure_runtimes_from({resources});
    ASSERT_FALSE(installed) << c.name;
    EXPECT_TRUE(installed.error().starts_with("unpack runtimes: ")) << c.name << ": " << installed.error();
    EXPECT_EQ(entry_names(outside), std::vector<std::string>{"existing"}) << c.name;
    // No folder may appear under the final id after a failure, as that name stands for an
    // installed runtime.
    EXPECT_FALSE(fs::exists(folders.data / "runtimes" / "rt-evil")) << c.name;
    EXPECT_FALSE(fs::exists(folders.root / "escape.txt")) << c.name;
    EXPECT_FALSE(fs::exists(folders.root / "relative-link.txt")) << c.name;
    // The failed attempt's work folder stays until the next attempt.
    EXPECT_TRUE(fs::exists(folders.data / "runtimes" / ("rt-evil.partial-" + std::to_string(::getpid())))) << c.name;
  }
  // A good archive afterwards installs and clears the leftovers.
  write_resources(resources, fixture_runtime_entries(), fixture_manifest("rt-good"));
  ASSERT_TRUE(ensure_runtimes_from({resources}));
  EXPECT_EQ(entry_names(folders.data / "runtimes"), std::vector<std::string>{"rt-good"});
}

TEST_F(Runtimes, DamagedArchiveFailsClearly) {
  write_resources(resources, fixture_runtime_entries(), fixture_manifest("rt-bad"));
  // The first two bytes are the gzip signature, so the file looks right at its start and fails
  // once it is decompressed.
  std::ofstream(resources / "runtimes.tar.gz", std::ios::trunc) << "\x1f\x8b garbage";
  auto installed = ensure_runtimes_from({resources});
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("unpack runtimes: ")) << installed.error();
  EXPECT_FALSE(fs::exists(folders.data / "runtimes" / "rt-bad"));
}

TEST_F(Runtimes, UnwritableDataFolderFailsWithCreate) {
  // A regular file in the middle of the path makes creating the folder fail even for root, whom
  // missing write permission would not stop.
  std::ofstream(folders.root / "file") << "x";
  ScopedEnvironment environment;
  environment.set("ORVANE_DATA_DIR", (folders.root / "file" / "data").string());
  write_resources(resources, fixture_runtime_entries(), fixture_manifest("rt-1"));
  auto installed = ensure_runtimes_from({resources});
  ASSERT_FALSE(installed);
  // The message has to name the runtimes folder that could not be made, with the reason after the
  // colon.
  EXPECT_TRUE(installed.error().starts_with("create " + (folders.root / "file" / "data" / "runtimes").string() + ": "))
      << installed.error();
}

}  // namespace
}  // namespace orvane::runtime
