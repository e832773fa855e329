// Checkouts of a team tree on real folders against a bare repository reached
// by its path: a revert that brings a link back, a discard to a main holding
// links and a reset over links already in the folder make a link that leads
// out of the folder a plain file holding its text, answer its path and
// commit or keep the link itself; a link that stays inside is made as a link.
#include <gtest/gtest.h>

#include <algorithm>

#include "gitsync/gitsync.h"
#include "support.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::read_whole;
namespace fs = std::filesystem;

struct LinkCase {
  const char* name;
  const char* link;
  const char* target;
  bool leads_out;
};

// An activity folder opened on a fresh bare repository beside the workspace,
// with a first commit of one file.
struct Leader {
  gitsync_test::Workspace workspace;
  fs::path remote = workspace.root() / "remote.git";

  Leader() {
    git(workspace.root(), {"init", "-q", "--bare", "-b", "main", remote.string()});
    auto opened = open(workspace.folder(), remote.string());
    EXPECT_TRUE(opened) << opened.error();
    workspace.write("a.txt", "a\n");
    fs::create_directories(workspace / "src");
    workspace.write("src/app.js", "app\n");
    commit("base");
  }
  TeamRemote team() const {
    return {.folder = workspace.folder(), .url = remote.string(), .author = {"Kim", "kim@example.com"}};
  }
  std::string commit(const std::string& message) {
    git(workspace.folder(), {"add", "-A"});
    git(workspace.folder(), {"commit", "-q", "-m", message});
    return git(workspace.folder(), {"rev-parse", "main"});
  }
  std::string in_folder(std::vector<std::string> words) const { return git(workspace.folder(), std::move(words)); }
};

// The folder after the job: a leaving link is a plain file of its text, any
// other a link; the paths answered are exactly the leaving ones; main's tree
// keeps every link as a link and the index is main's.
void expect_links(const Leader& leader, const std::vector<LinkCase>& cases, std::vector<std::string> answered,
                  const std::string& job) {
  std::vector<std::string> expected;
  for (const LinkCase& item : cases) {
    const fs::path placed = leader.workspace / item.link;
    if (item.leads_out) {
      expected.push_back(item.link);
      EXPECT_FALSE(fs::is_symlink(placed)) << job << ": " << item.name;
      EXPECT_EQ(read_whole(placed), item.target) << job << ": " << item.name;
    } else {
      ASSERT_TRUE(fs::is_symlink(placed)) << job << ": " << item.name;
      EXPECT_EQ(fs::read_symlink(placed).string(), item.target) << job << ": " << item.name;
    }
    EXPECT_EQ(leader.in_folder({"ls-tree", "--format=%(objectmode)", "main", item.link}), "120000")
        << job << ": " << item.name;
  }
  EXPECT_EQ(leader.in_folder({"diff", "--cached", "--name-only", "main"}), "") << job << ": the index is main's";
  std::sort(answered.begin(), answered.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(answered, expected) << job;
}

const std::vector<LinkCase> kLinks = {
    {"absolute", "leak", "/etc", true},
    {"climbs out with ..", "up", "../../x", true},
    {"inside the folder", "inside", "src/app.js", false},
};

TEST(RevertCommit, BringsBackLinksThatLeadOutAsPlainFiles) {
  for (const LinkCase& item : kLinks) {
    Leader leader;
    fs::create_symlink(item.target, leader.workspace / item.link);
    leader.commit("add the link");
    fs::remove(leader.workspace / item.link);
    const std::string removal = leader.commit("remove the link");

    auto saved = revert_commit(leader.team(), removal, "undo");
    ASSERT_TRUE(saved) << item.name << ": " << saved.error();
    ASSERT_TRUE(saved->commit) << item.name;
    EXPECT_EQ(to_hex(*saved->commit), leader.in_folder({"rev-parse", "main"})) << item.name;
    EXPECT_EQ(git(leader.remote, {"rev-parse", "main"}), to_hex(*saved->commit)) << item.name << ": pushed";
    expect_links(leader, {item}, saved->plain_links, "revert");
  }
}

TEST(DiscardWork, ResetsToMainWithLinksThatLeadOutAsPlainFiles) {
  Leader leader;
  for (const LinkCase& item : kLinks) fs::create_symlink(item.target, leader.workspace / item.link);
  const std::string main = leader.commit("links");
  // The failed run's work: a changed file, a deleted link, an added file.
  leader.workspace.write("a.txt", "changed\n");
  fs::remove(leader.workspace / "leak");
  leader.workspace.write("added.txt", "added\n");

  auto saved = discard_work(leader.workspace.folder(), "실패한 요청의 변경: x");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(leader.in_folder({"rev-parse", "main"}), main);
  ASSERT_TRUE(saved->backup);
  EXPECT_EQ(git(leader.workspace.folder(), {"show", to_hex(*saved->backup) + ":a.txt"}), "changed");
  EXPECT_EQ(read_whole(leader.workspace / "a.txt"), "a\n");
  EXPECT_FALSE(fs::exists(leader.workspace / "added.txt"));
  expect_links(leader, kLinks, saved->plain_links, "discard");
}

TEST(DiscardWork, MainWithoutLinksAnswersNone) {
  Leader leader;
  leader.workspace.write("a.txt", "changed\n");
  auto saved = discard_work(leader.workspace.folder(), "멈춘 요청의 변경: x");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(saved->plain_links.empty());
  EXPECT_EQ(read_whole(leader.workspace / "a.txt"), "a\n");
  EXPECT_EQ(leader.in_folder({"status", "--porcelain"}), "");
}

// The folder already holds the links, on disk or deleted there (made before
// links were checked); a reset to a later commit keeping them leaves plain
// files all the same.
TEST(ResetTo, LinksAlreadyInTheFolderThatLeadOutBecomePlainFiles) {
  Leader leader;
  for (const LinkCase& item : kLinks) fs::create_symlink(item.target, leader.workspace / item.link);
  leader.commit("links");
  leader.workspace.write("a.txt", "later\n");
  const std::string later = leader.commit("later");
  leader.in_folder({"reset", "-q", "--hard", "HEAD~1"});
  fs::remove(leader.workspace / "leak");

  auto repository = open_existing(leader.workspace.folder(), "open");
  ASSERT_TRUE(repository) << repository.error();
  git_oid id;
  ASSERT_EQ(git_oid_fromstr(&id, later.c_str()), 0);
  auto reset = reset_to(repository->get(), id);
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_EQ(leader.in_folder({"rev-parse", "main"}), later);
  EXPECT_EQ(read_whole(leader.workspace / "a.txt"), "later\n");
  expect_links(leader, kLinks, reset->plain_links, "reset");
}

}  // namespace
}  // namespace orvane::gitsync
