// The program's own folder `.orvane` and what the activity's commands may
// leave at a name there: a pipe, a link or a folder is replaced or refused,
// never written through or waited on.
#include "runtime/own_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "support/environment.h"
#include "support/files.h"
#include "support/poll.h"
#include "util/files.h"

namespace orvane::runtime {
namespace {

namespace fs = std::filesystem;
using test_support::read_whole;

// The name's kind as lstat sees it.
mode_t kind_at(const fs::path& path) {
  struct stat info {};
  // lstat describes a link itself, not its target. A failed lstat, as for a missing name, gives 0,
  // which equals no S_IF kind and so fails the comparison with S_IFREG.
  return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

TEST(OwnFile, WriteReplacesWhateverStandsAtTheNameAndNeverWaits) {
  struct Case {
    const char* name;
    // Returns void because an ASSERT_ macro inside a case can only leave a void function.
    std::function<void(const fs::path& file, const fs::path& outside)> plant;
  };
  const Case cases[] = {
      {"a pipe no one reads", [](const fs::path& file, const fs::path&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to a file outside",
       [](const fs::path& file, const fs::path& outside) { fs::create_symlink(outside / "victim.txt", file); }},
      {"an older address", [](const fs::path& file, const fs::path&) { test_support::write_text(file, "old\n"); }},
      {"nothing", [](const fs::path&, const fs::path&) {}},
  };
  for (const Case& c : cases) {
    // Each case gets fresh folders, so nothing planted by one is there for the next, and the count
    // of entries at the end starts from an empty `.orvane`.
    test_support::TempEnvironment folders;
    const fs::path activity = folders.workspace / "activity";
    const fs::path outside = folders.root / "outside";
    test_support::write_text(outside / "victim.txt", "outside");
    fs::create_directories(activity / ".orvane");
    const fs::path file = activity / ".orvane/dev-url";
    c.plant(file, outside);

    std::atomic<bool> done{false};
    // Plain, not atomic: the writer thread sets it, and it is read only after the join.
    Status written;
    // Opening a pipe for writing can block until a reader opens it, so the write runs on its own
    // thread and the test can time it.
    std::thread writer([&] {
      written = write_own_file(activity, "dev-url", "http://127.0.0.1:5173/\n");
      done.store(true);
    });
    const bool prompt = test_support::wait_until([&] { return done.load(); }, std::chrono::seconds(10));
    if (!prompt) {
      // Free the writer the old way would have stuck in: a reader opens the pipe.
      const int reader = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
      // The reader stays open until the writer is done; closing it sooner could leave the write
      // with no reader and raise SIGPIPE.
      test_support::wait_until([&] { return done.load(); }, std::chrono::seconds(10));
      if (reader >= 0) ::close(reader);
    }
    // Comes before the first ASSERT_, which returns from the test: destroying a thread that is
    // still joinable ends the whole process.
    writer.join();
    EXPECT_TRUE(prompt) << c.name << ": the write waited";
    ASSERT_TRUE(written) << c.name << ": " << written.error();
    // Since the link is not followed here, a link left in place fails even though its target is a
    // regular file.
    EXPECT_EQ(kind_at(file), S_IFREG) << c.name;
    EXPECT_EQ(read_whole(file), "http://127.0.0.1:5173/\n") << c.name;
    EXPECT_EQ(read_whole(outside / "victim.txt"), "outside") << c.name;
    // The one entry is dev-url itself; a temporary left beside it would make two.
    EXPECT_EQ(std::distance(fs::directory_iterator(activity / ".orvane"), fs::directory_iterator()), 1)
        << c.name << ": no temporary is left";
  }
}

TEST(OwnFile, OpenRefusesALinkAndAPipeAndNamesThem) {
  test_support::TempEnvironment folders;
  const fs::path activity = folders.workspace / "activity";
  fs::create_directories(activity / ".orvane");
  test_support::write_text(folders.root / "outside.log", "outside");
  fs::create_symlink(folders.root / "outside.log", activity / ".orvane/dev.log");
  ASSERT_EQ(::mkfifo((activity / ".orvane/pipe.log").c_str(), 0600), 0);
  auto own = own_folder(activity);
  ASSERT_TRUE(own) << own.error();
  auto linked = open_own_file(*own, "dev.log", O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), (activity / ".orvane/dev.log").string() +
                                ": a symbolic link where the program keeps its own files; it is not followed");
  // There is no helper thread here: an open that waited for the pipe's reader would hang the test
  // at this line.
  auto piped = open_own_file(*own, "pipe.log", O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error(), (activity / ".orvane/pipe.log").string() + ": " + files::kNotRegular);
  EXPECT_EQ(read_whole(folders.root / "outside.log"), "outside");
}

}  // namespace
}  // namespace orvane::runtime
