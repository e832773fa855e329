/*
 * Checks the file helpers on real files: writing and replacing, appending from several threads,
 * reading under a limit, and making and removing folders. The tests that touch the disk each start
 * with TempDir::create and build their paths under it, so they share no files and leave the
 * cleaning up to the TempDir. Failures are compared by their text, or by step and errno. The
 * descriptor loops write_all and read_to_end are tested on an invalid descriptor, which needs no
 * file at all.
 */
#include "util/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "support/files.h"
#include "util/fd.h"

namespace {

using namespace orvane;

TEST(Files, WriteReadAndReplace) {
  auto folder = files::TempDir::create();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  const auto path = folder->path() / "nested" / "deeper" / "data.bin";
  ASSERT_TRUE(files::make_dirs(path.parent_path()).has_value());
  ASSERT_TRUE(files::make_dirs(path.parent_path()).has_value());  // existing is fine

  // The length is given because the second byte is zero and would otherwise end the string after
  // "a". Zero and 0xFF bytes have to come back unchanged.
  const std::string bytes("a\0\xFF" "z", 4);
  ASSERT_TRUE(files::write_file(path, bytes).has_value());
  EXPECT_EQ(*files::read_file(path), bytes);
  // The file already exists at this point, so the stat below shows that the replacement ends up
  // with the mode passed here.
  ASSERT_TRUE(files::write_file_atomic(path, "replaced", 0600).has_value());
  EXPECT_EQ(*files::read_file(path), "replaced");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits: a regular file's 0100600 compares as 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, ErrorsNameTheStepAndPath) {
  auto folder = files::TempDir::create();
  ASSERT_TRUE(folder.has_value());
  const auto missing = folder->path() / "missing.txt";
  auto read = files::read_file(missing);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "read " + missing.string() + ": No such file or directory");
  const auto in_missing_folder = folder->path() / "no" / "file";
  auto written = files::write_file_atomic(in_missing_folder, "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().starts_with("write " + in_missing_folder.string())) << written.error();
  // missing.txt becomes a regular file here, so it can't be the parent folder of x.
  ASSERT_TRUE(files::write_file(missing, "file").has_value());
  auto blocked = files::make_dirs(missing / "x");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().starts_with("create folder ")) << blocked.error();
}

// No open descriptor has the number -1, so both loops fail with EBADF on their first call. A step
// is put before the cause with ": " between them, and an empty step leaves the cause alone,
// without the colon.
TEST(Fd, LoopsNameTheCallersStep) {
  const std::string cause = std::strerror(EBADF);
  struct Case {
    const char* name;
    std::string error;
    std::string expected;
  };
  const Case cases[] = {
      {"write, default step", write_all(-1, "x").error(), "write: " + cause},
      {"write, named step", write_all(-1, "x", "write notes.txt").error(), "write notes.txt: " + cause},
      {"write, bare cause", write_all(-1, "x", "").error(), cause},
      {"read, default step", read_to_end(-1).error(), "read: " + cause},
      {"read, named step", read_to_end(-1, "read notes.txt").error(), "read notes.txt: " + cause},
      {"read, bare cause", read_to_end(-1, "").error(), cause},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

TEST(Files, AppendsWholeLinesFromManyThreads) {
  auto folder = files::TempDir::create();
  ASSERT_TRUE(folder.has_value());
  const auto path = folder->path() / "log.txt";
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      // Each thread writes one letter, a to h, so bytes of two writers within a line can be told
      // apart.
      const std::string line = std::string(100, static_cast<char>('a' + t)) + "\n";
      // A failed ASSERT returns from this lambda only, and the size check after the joins then
      // finds lines missing.
      for (int i = 0; i < kLines; ++i) ASSERT_TRUE(files::append_file(path, line, 0600).has_value());
    });
  }
  for (auto& writer : writers) writer.join();
  const std::string text = *files::read_file(path);
  // 8 threads times 200 lines times 101 bytes makes 161600. This is checked before the loop
  // because a lost or cut line would shift all the offsets after it.
  ASSERT_EQ(text.size(), static_cast<std::size_t>(kThreads * kLines * 101));
  for (std::size_t start = 0; start < text.size(); start += 101) {
    const std::string line = text.substr(start, 101);
    // The first byte names the writer, and the next 99 must match it. The order in which the
    // threads' lines landed is left open.
    ASSERT_EQ(line, std::string(100, line[0]) + "\n") << "mixed line at " << start;
  }
}

TEST(Files, TempDirRemovesItself) {
  std::filesystem::path kept;
  {
    auto folder = files::TempDir::create("orvane-test-");
    ASSERT_TRUE(folder.has_value());
    kept = folder->path();
    EXPECT_TRUE(kept.filename().string().starts_with("orvane-test-"));
    ASSERT_TRUE(files::write_file(kept / "inner", "x").has_value());
    // The new owner has the same path. Both objects are gone at the end of this block, and the
    // folder with its inner file must go with them.
    auto moved = std::move(*folder);
    EXPECT_EQ(moved.path(), kept);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_TRUE(files::remove_all(kept).has_value());  // missing is fine
}

TEST(Files, HomeFolderFromTheEnvironment) {
  const char* saved = std::getenv("HOME");
  // Copied at once, since the pointer from getenv may no longer hold the old value after setenv
  // changes HOME.
  const std::string original = saved != nullptr ? saved : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*files::home_dir(), std::filesystem::path("/home/someone"));
  ::unsetenv("HOME");
  // With HOME unset, a folder still has to be found by some other means.
  auto fallback = files::home_dir();
  // Restored before the first ASSERT below, which could return and leave the later tests without
  // HOME.
  if (saved != nullptr) ::setenv("HOME", original.c_str(), 1);
  ASSERT_TRUE(fallback.has_value()) << fallback.error();
  EXPECT_FALSE(fallback->empty());
}

TEST(Files, ReplaceFileWithAGivenTemporaryNeverWritesThroughALink) {
  auto folder = files::TempDir::create();
  ASSERT_TRUE(folder.has_value());
  const auto target = folder->path() / "chat.json";
  const auto elsewhere = folder->path() / "elsewhere.txt";
  ASSERT_TRUE(files::write_file(elsewhere, "keep").has_value());
  // The temporary's name is already taken by a link. A plain open for writing would follow it and
  // overwrite "keep".
  std::filesystem::create_symlink(elsewhere, folder->path() / "chat.json.tmp");

  auto replaced = files::replace_file(target, "new", {.mode = 0600, .sync = false, .temporary = "chat.json.tmp"});
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(*files::read_file(target), "new");
  EXPECT_EQ(*files::read_file(elsewhere), "keep") << "the link was removed, not followed";
  // symlink_status doesn't follow links, so even a link whose target is gone would count as left
  // behind.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder->path() / "chat.json.tmp")));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Files, ReplaceFileNamesTheFailedStep) {
  auto folder = files::TempDir::create();
  ASSERT_TRUE(folder.has_value());
  struct Case {
    const char* name;
    std::filesystem::path target;
    files::ReplaceFailure::Step step;
    int error;
  };
  const auto blocked = folder->path() / "a folder";
  std::filesystem::create_directories(blocked / "inside");
  // The first target fails when the temporary is opened, as its parent folder doesn't exist. The
  // second gets as far as the rename, which can't put a file in place of a folder.
  const Case cases[] = {
      {"no such folder", folder->path() / "no" / "file", files::ReplaceFailure::Step::open, ENOENT},
      {"a folder in the way", blocked, files::ReplaceFailure::Step::rename, EISDIR},
  };
  for (const Case& c : cases) {
    auto replaced = files::replace_file(c.target, "x");
    ASSERT_FALSE(replaced.has_value()) << c.name;
    EXPECT_EQ(replaced.error().step, c.step) << c.name;
    EXPECT_EQ(replaced.error().error, c.error) << c.name;
  }
  // Nothing is left beside the folder that refused the rename.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder->path())) ++entries;
  // The one entry is "a folder" itself.
  EXPECT_EQ(entries, 1);
}

TEST(Files, ReadBytesReadsUpToTheLimitAndOnlyRegularFiles) {
  auto folder = files::TempDir::create();
  ASSERT_TRUE(folder.has_value());
  const auto file = folder->path() / "data.txt";
  ASSERT_TRUE(files::write_file(file, "0123456789").has_value());
  const auto pipe = folder->path() / "pipe";
  // Nothing opens the other end, so an ordinary blocking open for reading would hang here instead
  // of returning an error.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::uint64_t limit;
    // Holds either the content or the error, so one comparison covers both kinds of row.
    Result<std::string> expected;
  };
  // Reaching the limit is no error: 4 turns the ten digits into "0123". The system's errors carry
  // their number, such as 2 for ENOENT.
  const Case cases[] = {
      {"whole", file, UINT64_MAX, "0123456789"},
      {"cut at the limit", file, 4, "0123"},
      {"missing", folder->path() / "missing", UINT64_MAX, fail("No such file or directory (os error 2)")},
      {"a folder", folder->path(), UINT64_MAX, fail("Is a directory (os error 21)")},
      {"a pipe is refused, never waited on", pipe, UINT64_MAX, fail(files::kNotRegular)},
  };
  for (const Case& c : cases) EXPECT_EQ(files::read_bytes(c.path, c.limit), c.expected) << c.name;
}

// read_file reads as read_bytes does, its errors naming the step and path;
// the tests' read_whole reads through it and answers "" for all of these.
TEST(Files, ReadFileAndTheTestsReadWholeRefuseFoldersAndPipes) {
  auto folder = files::TempDir::create();
  ASSERT_TRUE(folder.has_value());
  const auto pipe = folder->path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto missing = folder->path() / "missing";
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string error;
  };
  // The system's causes come without the "(os error 2)" ending that read_bytes gives them above.
  const Case cases[] = {
      {"missing", missing, "read " + missing.string() + ": No such file or directory"},
      {"a folder", folder->path(), "read " + folder->path().string() + ": Is a directory"},
      {"a pipe", pipe, "read " + pipe.string() + ": " + files::kNotRegular},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files::read_file(c.path), fail(c.error)) << c.name;
    EXPECT_EQ(test_support::read_whole(c.path), "") << c.name;
  }
}

}  // namespace
