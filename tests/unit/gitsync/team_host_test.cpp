// Push and fetch connect to the team remote's URL as the program gives it:
// settings of `.git/config` that the activity's code may write (origin's URL
// and pushurl, url.*.insteadOf and pushInsteadOf) never send a step, or the
// class site's cookie, to another host. The class server is the test class
// server's git route; the other host is a loopback listener that must see no
// connection at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gitsync/gitsync.h"
#include "support.h"
#include "support/classroom.h"
#include "support/loopback_server.h"
#include "util/fd.h"

namespace orvane::gitsync {
namespace {

using gitsync_test::git;
using gitsync_test::Workspace;
namespace fs = std::filesystem;

const std::vector<std::string> kCookie = {"Cookie: sid=s1"};

std::size_t cookie_requests(const test_support::Classroom& classroom) {
  std::size_t count = 0;
  for (const json& entry : classroom.log()) {
    if (entry["path"].get<std::string>().starts_with("/git/team.git/") &&
        entry["headers"].value("cookie", "") == "sid=s1")
      ++count;
  }
  return count;
}

TEST(TeamHost, RepositorySettingsNeverLeadAStepToAnotherHost) {
  Workspace workspace;
  test_support::Classroom classroom{workspace.root() / "server"};
  const fs::path bare = workspace.root() / "server" / "classroom-root" / "git" / "team.git";
  fs::create_directories(bare.parent_path());
  git(bare.parent_path(), {"init", "-q", "--bare", "-b", "main", bare.string()});
  const std::string url = classroom.url("/git/team.git");
  const std::string class_base = classroom.url("/");
  test_support::LoopbackServer other([](int connection, const test_support::ReceivedRequest&, const rt::CancelToken&) {
    (void)write_all(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  const std::string other_base = other.url("/");

  auto opened = open(workspace.folder(), url);
  ASSERT_TRUE(opened) << opened.error();
  Repository repository = std::move(*opened);

  struct Case {
    std::string name;
    std::string key;
    std::string value;
  };
  const Case cases[] = {
      {"origin's pushurl", "remote.origin.pushurl", other_base + "git/team.git"},
      {"origin's url", "remote.origin.url", other_base + "git/team.git"},
      {"insteadOf", "url." + other_base + ".insteadOf", class_base},
      {"pushInsteadOf", "url." + other_base + ".pushInsteadOf", class_base},
  };
  int saves = 0;
  for (const Case& c : cases) {
    git(workspace.folder(), {"config", c.key, c.value});

    workspace.write("a.txt", std::to_string(++saves));
    ASSERT_TRUE(commit_all(repository.get(), {}, "change")) << c.name;
    std::size_t before = cookie_requests(classroom);
    const Status pushed = push(repository.get(), url, kCookie);
    EXPECT_TRUE(pushed) << c.name << ": " << pushed.error();
    EXPECT_EQ(git(bare, {"rev-parse", "main"}), git(workspace.folder(), {"rev-parse", "main"})) << c.name;
    EXPECT_GT(cookie_requests(classroom), before) << c.name << ": the push reached the class server";

    before = cookie_requests(classroom);
    const auto fetched = fetch(repository.get(), url, kCookie);
    EXPECT_TRUE(fetched) << c.name << ": " << fetched.error();
    EXPECT_TRUE(fetched && *fetched) << c.name;
    if (fetched && *fetched) EXPECT_EQ(to_hex(**fetched), git(bare, {"rev-parse", "main"})) << c.name;
    EXPECT_GT(cookie_requests(classroom), before) << c.name << ": the fetch reached the class server";

    EXPECT_EQ(other.accepted(), 0u) << c.name << ": the other host was reached";
    EXPECT_TRUE(other.requests().empty()) << c.name;
    if (c.key == "remote.origin.url") {
      git(workspace.folder(), {"config", c.key, url});
    } else {
      git(workspace.folder(), {"config", "--unset", c.key});
    }
  }
  // The student's own git keeps origin at the team remote.
  EXPECT_EQ(git(workspace.folder(), {"config", "remote.origin.url"}), url);
}

}  // namespace
}  // namespace orvane::gitsync
