// open_beneath on real folders and links, asked of the kernel (openat2) and
// walked by hand: both ways open the same files and refuse the same ways out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/environment.h"
#include "util/fd.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// Builds a fresh tree for each test. root holds the files and links, and outside sits beside it
// with a real file, so a path that escapes would succeed in reading secret instead of failing for
// want of a target.
class Beneath : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = temp_.root;
    fs::create_directories(top_ / "root/sub/deeper");
    fs::create_directories(top_ / "outside");
    // Made canonical before the links, so the absolute targets built from root_ contain no symlink
    // of the temporary path itself.
    root_ = fs::canonical(top_ / "root");
    // Each file holds a different word, so the content read back tells which file a path reached.
    std::ofstream(root_ / "file.txt") << "top";
    std::ofstream(root_ / "sub/file.txt") << "sub";
    std::ofstream(top_ / "outside/secret") << "secret";
    fs::create_symlink("sub/file.txt", root_ / "rel-link");
    fs::create_symlink(root_ / "sub/file.txt", root_ / "abs-link");
    fs::create_directory_symlink(root_ / "sub", root_ / "abs-folder");
    // Leads from two levels down back to root, so sub/deeper/home/file.txt reads "top".
    fs::create_directory_symlink(root_, root_ / "sub/deeper/home");
    fs::create_symlink("rel-link", root_ / "chain");
    fs::create_symlink("../file.txt", root_ / "sub/up-link");
    fs::create_symlink("../outside/secret", root_ / "out-rel");
    fs::create_symlink(top_ / "outside/secret", root_ / "out-abs");
    fs::create_directory_symlink(top_ / "outside", root_ / "out-folder");
    // /proc/self/root is a kernel link to the process's root directory, so this target reaches the
    // secret by a jump instead of a plain path.
    fs::create_symlink("/proc/self/root" + (top_ / "outside/secret").string(), root_ / "magic");
    fs::create_symlink("loop", root_ / "loop");
    fs::create_symlink("sub/made.txt", root_ / "dangling-in");
    fd_.reset(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd_.valid());
    // Read before a test calls the setter: TearDown puts this value back, and the child test
    // checks it.
    before_ = beneath_uses_openat2();
  }
  void TearDown() override {
    set_beneath_uses_openat2(before_);
  }

  // The file's content, or "errno N" when the open fails.
  std::string opened(const std::string& relative, int flags = O_RDONLY) {
    // A negative result is an errno with its sign turned, so -ENOENT, -2 on Linux, comes back as
    // "errno 2".
    const int fd = open_beneath(fd_.get(), root_, relative, flags, 0644);
    if (fd < 0) return "errno " + std::to_string(-fd);
    Fd owned(fd);
    // A write-only descriptor can't be read back, so only success is reported. O_ACCMODE masks
    // away O_CREAT and O_EXCL before the comparison.
    if ((flags & O_ACCMODE) != O_RDONLY) return "opened";
    auto bytes = read_to_end(owned.get());
    return bytes ? *bytes : "unreadable";
  }

  test_support::TempEnvironment temp_;
  fs::path top_;
  fs::path root_;
  Fd fd_;
  bool before_ = true;
};

TEST_F(Beneath, BothWaysOpenTheSameAndRefuseEveryWayOut) {
  const auto error = [](int number) { return "errno " + std::to_string(number); };
  struct Case {
    const char* path;
    int flags;
    std::string expected;
  };
  // Links and .. steps that stay under root give content, while those that leave it give EXDEV,
  // even when creating. rel-link appears twice: followed by default, and refused with ELOOP under
  // O_NOFOLLOW.
  const Case cases[] = {
      {"file.txt", O_RDONLY, "top"},
      {"sub/file.txt", O_RDONLY, "sub"},
      {"./sub/../file.txt", O_RDONLY, "top"},
      {"rel-link", O_RDONLY, "sub"},
      {"abs-link", O_RDONLY, "sub"},
      {"abs-folder/file.txt", O_RDONLY, "sub"},
      {"sub/deeper/home/file.txt", O_RDONLY, "top"},
      {"chain", O_RDONLY, "sub"},
      {"sub/up-link", O_RDONLY, "top"},
      {"out-rel", O_RDONLY, error(EXDEV)},
      {"out-abs", O_RDONLY, error(EXDEV)},
      {"out-folder/secret", O_RDONLY, error(EXDEV)},
      {"../outside/secret", O_RDONLY, error(EXDEV)},
      {"sub/../../outside/secret", O_RDONLY, error(EXDEV)},
      {"magic", O_RDONLY, error(EXDEV)},
      {"loop", O_RDONLY, error(ELOOP)},
      {"missing", O_RDONLY, error(ENOENT)},
      {"file.txt/x", O_RDONLY, error(ENOTDIR)},
      {"rel-link", O_RDONLY | O_NOFOLLOW, error(ELOOP)},
      {"out-folder/new.txt", O_WRONLY | O_CREAT, error(EXDEV)},
  };
  for (const bool kernel : {true, false}) {
    set_beneath_uses_openat2(kernel);
    for (const Case& c : cases) {
      EXPECT_EQ(opened(c.path, c.flags), c.expected) << c.path << (kernel ? " (openat2)" : " (walk)");
    }
    // A dangling link inside is created through, as open does.
    EXPECT_EQ(opened("dangling-in", O_WRONLY | O_CREAT), "opened") << kernel;
    EXPECT_TRUE(fs::is_regular_file(root_ / "sub/made.txt")) << kernel;
    // Makes the link dangle again. The exclusive create below must fail because of the link
    // itself, and the second pass also needs a missing target.
    fs::remove(root_ / "sub/made.txt");
    EXPECT_EQ(opened("dangling-in", O_WRONLY | O_CREAT | O_EXCL), error(EEXIST)) << kernel;
  }
  // A refused create that had still made out-folder/new.txt would show up here as a second entry.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(top_ / "outside"), fs::directory_iterator()),
            std::vector<fs::path>{top_ / "outside/secret"});
}

// ORVANE_NO_OPENAT2=1 makes every open a walk from the first one on.
TEST_F(Beneath, TheEnvironmentTurnsTheKernelPathOff) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  // The shell sets the variable for the child alone, so this process keeps its own choice. The
  // filter runs a single test there.
  const std::string command = "ORVANE_NO_OPENAT2=1 '" + self.string() +
                              "' --gtest_filter=Beneath.ReportsTheWayInAChild > /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

// Run by the test above in a child with the environment set; else skipped.
TEST_F(Beneath, ReportsTheWayInAChild) {
  if (std::getenv("ORVANE_NO_OPENAT2") == nullptr) GTEST_SKIP();
  // The child runs no other test, so no earlier setter call can have changed the value.
  EXPECT_FALSE(before_) << "read when SetUp first asked";
  EXPECT_EQ(opened("abs-folder/file.txt"), "sub");
}

}  // namespace
}  // namespace orvane
