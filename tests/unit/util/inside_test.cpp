// inside:: on a real folder planted with links, a pipe, a socket and a
// sparse huge file, asked of the kernel (openat2) and walked by hand.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "support/environment.h"
#include "support/files.h"
#include "util/fd.h"
#include "util/files.h"
#include "util/inside.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_whole;
using test_support::write_text;

class Inside : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::canonical(temp_.root);
    root_ = top_ / "activity";
    write_text(root_ / "docs/AGENTS.md", "inside text");
    write_text(top_ / "outside/secret.txt", "SECRET-TEXT");
    fs::create_symlink("docs/AGENTS.md", root_ / "in-link");
    fs::create_symlink(top_ / "outside/secret.txt", root_ / "out-link");
    fs::create_directory_symlink(top_ / "outside", root_ / "out-folder");
    fs::create_directory_symlink("docs", root_ / "in-folder");
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
    const int huge = ::open((root_ / "huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(huge, 0);
    ASSERT_EQ(::ftruncate(huge, 6LL << 30), 0);
    ::close(huge);
    socket_.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string where = (root_ / "socket").string();
    ASSERT_LT(where.size(), sizeof address.sun_path);
    where.copy(address.sun_path, where.size());
    ASSERT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    before_ = beneath_uses_openat2();
  }
  void TearDown() override { set_beneath_uses_openat2(before_); }

  test_support::TempEnvironment temp_;
  fs::path top_;
  fs::path root_;
  Fd socket_;
  bool before_ = true;
};

std::string outcome(const Result<std::optional<std::string>>& read) {
  if (!read) return "error: " + read.error();
  return *read ? "text: " + **read : "absent";
}

TEST_F(Inside, ReadsFollowOnlyLinksThatStayInsideAndNeverWaitOrGrow) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"docs/AGENTS.md", "text: inside text"},
      {"in-link", "text: inside text"},
      {"in-folder/AGENTS.md", "text: inside text"},
      {"out-link", "absent"},
      {"out-folder/secret.txt", "absent"},
      {"missing", "absent"},
      {"docs/AGENTS.md/below", "absent"},
      {"pipe", "error: pipe: not a regular file (a pipe, device or socket)"},
      {"socket", "error: socket: not a regular file (a pipe, device or socket)"},
      {"docs", "error: docs: Is a directory"},
      {"huge", "error: huge: 6442450944 bytes, more than the 1024 read here"},
  };
  for (const bool kernel : {true, false}) {
    set_beneath_uses_openat2(kernel);
    auto folder = inside::open(root_);
    ASSERT_TRUE(folder) << folder.error();
    for (const Case& c : cases) {
      EXPECT_EQ(outcome(inside::read(*folder, c.name, 1024)), c.expected)
          << c.name << (kernel ? " (openat2)" : " (walked)");
    }
    EXPECT_EQ(outcome(inside::read(*folder, "huge", 5, inside::Longer::cut)), std::string("text: ") + std::string(5, '\0'));
    EXPECT_EQ(inside::kind_of(*folder, "in-link"), inside::Kind::file);
    EXPECT_EQ(inside::kind_of(*folder, "out-link"), inside::Kind::none);
    EXPECT_EQ(inside::kind_of(*folder, "in-folder"), inside::Kind::folder);
    EXPECT_EQ(inside::kind_of(*folder, "pipe"), inside::Kind::other);
    // A name that fails to open for another reason than absence (here a link
    // loop, which no user's rights get past) is an error, never "nothing".
    if (!fs::exists(fs::symlink_status(root_ / "loop"))) fs::create_symlink("loop", root_ / "loop");
    const auto looped = inside::kind_of(*folder, "loop");
    ASSERT_FALSE(looped) << (kernel ? " (openat2)" : " (walked)");
    EXPECT_NE(looped.error().find("loop: "), std::string::npos) << looped.error();
    EXPECT_FALSE(inside::status(*folder, "loop"));
  }
}

TEST_F(Inside, WritesReplaceNamesAndNeverLeaveTheFolder) {
  for (const bool kernel : {true, false}) {
    set_beneath_uses_openat2(kernel);
    const std::string way = kernel ? " (openat2)" : " (walked)";
    auto folder = inside::open(root_);
    ASSERT_TRUE(folder) << folder.error();
    const auto outside_before = test_support::tree_state(top_ / "outside");

    // A link at the name is replaced by the file, never written through.
    ASSERT_TRUE(inside::replace(*folder, "out-link", "mine"));
    EXPECT_EQ(read_whole(root_ / "out-link"), "mine") << way;
    EXPECT_FALSE(fs::is_symlink(root_ / "out-link")) << way;
    ASSERT_TRUE(inside::replace(*folder, "pipe", "no wait"));
    EXPECT_EQ(read_whole(root_ / "pipe"), "no wait") << way;

    // A folder on the way that leads out is refused, made or not.
    auto through = inside::replace(*folder, "out-folder/ai.ts", "x", {.make_parents = true});
    ASSERT_FALSE(through) << way;
    EXPECT_EQ(through.error(), "create folder out-folder: outside the folder") << way;
    auto deeper = inside::replace(*folder, "out-folder/new/ai.ts", "x", {.make_parents = true});
    ASSERT_FALSE(deeper) << way;
    EXPECT_EQ(deeper.error(), "create folder out-folder/new: outside the folder") << way;
    // Removing through it finds nothing there, and removes nothing.
    EXPECT_TRUE(inside::remove(*folder, "out-folder/secret.txt")) << way;
    EXPECT_EQ(test_support::tree_changes(outside_before, test_support::tree_state(top_ / "outside")), "") << way;

    // A folder linked inside is written through, and missing folders are made.
    ASSERT_TRUE(inside::replace(*folder, "in-folder/made/deep.ts", "deep", {.make_parents = true}));
    EXPECT_EQ(read_whole(root_ / "docs/made/deep.ts"), "deep") << way;
    ASSERT_TRUE(inside::remove(*folder, "in-folder/made/deep.ts"));
    EXPECT_FALSE(fs::exists(root_ / "docs/made/deep.ts")) << way;

    // Put things back for the other way.
    fs::remove(root_ / "out-link");
    fs::create_symlink(top_ / "outside/secret.txt", root_ / "out-link");
    fs::remove(root_ / "pipe");
    ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0644), 0);
  }
}

// The walk lists each folder whole, names a pipe or socket as one kind,
// never enters a link (inside or out), and ends at its bounds with the
// caller's words naming the folder where it stopped.
TEST_F(Inside, WalksEnterRealFoldersOnlyAndStopAtTheirBounds) {
  write_text(root_ / "docs/deep/er/note.txt", "deep");
  const inside::Folder folder = *inside::open(root_);
  std::map<std::string, unsigned char> met;
  inside::Walk how;
  how.visit = [&](const inside::Walking& at) -> Result<bool> {
    met[at.path] = at.entry.type;
    return true;
  };
  how.past = [](const std::string& path, inside::Past past) {
    return (past == inside::Past::depth ? "deeper at " : "more at ") + (path.empty() ? std::string(".") : path);
  };
  ASSERT_TRUE(inside::walk(folder.fd.get(), "", how));
  EXPECT_EQ(met.at("pipe"), DT_FIFO);
  EXPECT_EQ(met.at("socket"), DT_FIFO);
  EXPECT_EQ(met.at("out-folder"), DT_LNK);
  EXPECT_EQ(met.at("in-folder"), DT_LNK);
  EXPECT_EQ(met.at("docs/deep/er/note.txt"), DT_REG);
  for (const auto& [path, type] : met) {
    EXPECT_FALSE(path.starts_with("out-folder/") || path.starts_with("in-folder/")) << path;
  }
  struct Case {
    int deepest;
    std::size_t most;
    std::string error;
  };
  for (const Case& c : {Case{1, SIZE_MAX, "deeper at docs/deep"}, Case{128, 3, "more at ."}}) {
    how.deepest = c.deepest;
    how.most = c.most;
    const Status walked = inside::walk(folder.fd.get(), "", how);
    ASSERT_FALSE(walked) << c.error;
    EXPECT_EQ(walked.error(), c.error);
  }
}

// The one opener holds the folder with the path of what it opened, whatever
// way it was named; anything else answers the system's error.
TEST_F(Inside, TheOpenerHoldsTheFolderItOpenedByItsRealPath) {
  fs::create_directory_symlink(root_, top_ / "alias");
  struct Case {
    std::string name;
    fs::path given;
    int error;  // 0: opened, held as root_ or root_/docs
    fs::path held;
  };
  const Case cases[] = {
      {"the folder", root_, 0, root_},
      {"through a link", top_ / "alias", 0, root_},
      {"with dots", top_ / "outside/../activity/./docs", 0, root_ / "docs"},
      {"missing", top_ / "missing", ENOENT, {}},
      {"a file", root_ / "docs/AGENTS.md", ENOTDIR, {}},
  };
  for (const Case& c : cases) {
    auto opened = inside::open_folder(c.given);
    if (c.error != 0) {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(opened) << c.name << ": " << std::strerror(opened.error());
    EXPECT_EQ(opened->path, c.held) << c.name;
    struct stat held {}, expected {};
    ASSERT_EQ(::fstat(opened->fd.get(), &held), 0);
    ASSERT_EQ(::stat(c.held.c_str(), &expected), 0);
    EXPECT_EQ(held.st_ino, expected.st_ino) << c.name;
  }
}

// A listing stops at its bound: a walk never reads more of a folder than its
// count allows.
TEST_F(Inside, AListingStopsAtItsBound) {
  for (int index = 0; index < 40; ++index) write_text(root_ / "many" / ("f" + std::to_string(index)), "x");
  const inside::Folder many = *inside::open(root_ / "many");
  for (const std::size_t most : {std::size_t{0}, std::size_t{1}, std::size_t{39}, std::size_t{40}, SIZE_MAX}) {
    const inside::Listing listing = inside::list_at_most(many.fd.get(), most);
    EXPECT_EQ(listing.entries.size(), std::min<std::size_t>(most, 40)) << most;
    EXPECT_TRUE(listing.complete) << most;
  }
}

// The one atomic replace, in an open folder: one name only, whatever stood
// there replaced and never written through, nothing left beside it.
TEST_F(Inside, TheReplaceInAnOpenFolderTakesOneNameAndReplacesWhatStoodThere) {
  const inside::Folder folder = *inside::open(root_);
  struct Case {
    std::string name;
    int error;
  };
  const Case cases[] = {
      {"out-link", 0}, {"pipe", 0}, {"fresh.txt", 0}, {"docs/x", EINVAL}, {"..", EINVAL}, {"", EINVAL}, {"docs", EISDIR},
  };
  for (const Case& c : cases) {
    auto replaced = files::replace_in(folder.fd.get(), c.name, "new", {.sync = false});
    if (c.error != 0) {
      ASSERT_FALSE(replaced) << c.name;
      EXPECT_EQ(replaced.error().error, c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(replaced) << c.name << ": " << std::strerror(replaced.error().error);
    EXPECT_EQ(read_whole(root_ / c.name), "new") << c.name;
    EXPECT_FALSE(fs::is_symlink(root_ / c.name)) << c.name;
  }
  EXPECT_EQ(read_whole(top_ / "outside/secret.txt"), "SECRET-TEXT");
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_FALSE(entry.path().filename().string().find(".tmp-") != std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace orvane
