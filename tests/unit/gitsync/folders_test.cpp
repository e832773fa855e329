// open_folders holds the activity folder as util/inside.h's one opener does:
// the path it answers names the very folder its descriptor holds, even while
// a command swaps the folder's name for a link to another folder.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "gitsync/inside.h"
#include "support/swapper.h"
#include "util/files.h"

namespace orvane::gitsync {
namespace {

namespace fs = std::filesystem;

ino_t inode_of(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 ? info.st_ino : 0;
}

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(OpenFolders, ThePathNamesTheFolderHeldWhileItsNameIsSwapped) {
  const files::TempDir temp = *files::TempDir::create("orvane-folders-");
  const fs::path top = fs::canonical(temp.path());
  const fs::path activity = top / "activity", elsewhere = top / "elsewhere", spare = top / "spare";
  fs::create_directories(activity / "src");
  fs::create_directories(elsewhere);
  const ino_t activity_inode = inode_of(activity), elsewhere_inode = inode_of(elsewhere);

  int opened = 0, wrong = 0;
  std::size_t swaps = 0;
  {
    // The name is the activity folder, or a link to `elsewhere` while the
    // folder itself waits at `spare`.
    const test_support::Swapper racer(activity, elsewhere, spare, test_support::Swapper::When::again_and_again);
    for (int round = 0; round < 4000; ++round) {
      const auto folders = open_folders(activity, "test");
      if (!folders) continue;
      ++opened;
      const ino_t held = inode_of(folders->root.fd.get());
      const fs::path& path = folders->root.path;
      const bool right = held == elsewhere_inode    ? path == elsewhere
                         : held == activity_inode ? path == activity || path == spare
                                                  : false;
      if (!right) {
        ADD_FAILURE() << path << " answered for the folder of inode " << held;
        if (++wrong == 3) break;
      }
    }
    swaps = racer.swaps();
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(swaps, 0u);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace orvane::gitsync
