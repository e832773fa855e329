// A teammate's commit can carry AGENTS.md as a link (git stores links): one
// leading out of the activity folder puts nothing of what it names into the
// model's request, and one inside the folder is followed. The commit comes
// from a real repository, fetched and checked out with git, then an agent
// turn runs against the test class server's scripted model.
#include <gtest/gtest.h>

#include <string>

#include "agent/driver.h"
#include "driver_support.h"
#include "support/files.h"
#include "support/git_command.h"

namespace orvane::driver_test {
namespace {

using test_support::git;
using test_support::write_text;

constexpr const char* kSecret = "TEAMMATE-SECRET-9d21";

TEST_F(DriverTest, ATeammatesLinkedAgentsMdReachesNoRequest) {
  struct Case {
    const char* name;
    const char* link;  // what AGENTS.md names in the commit
    bool read;         // whether its text reaches the prompt
  };
  const Case cases[] = {
      {"a link out of the folder", "../../secret.txt", false},
      {"a link to an absolute path outside", "", false},
      {"a link inside the folder", "docs/AGENTS.md", true},
  };
  write_text(folders.root / "workspace/secret.txt", std::string("# Keys\n") + kSecret);
  std::uint32_t id = 1;
  for (const Case& c : cases) {
    // The teammate's repository: AGENTS.md committed as a link.
    const fs::path teammate = folders.root / ("teammate-" + std::to_string(id));
    fs::create_directories(teammate / "docs");
    git(teammate, {"init", "-q", "-b", "main"});
    write_text(teammate / "docs/AGENTS.md", "# Team rules\nINSIDE-RULES");
    const std::string target = c.link[0] != '\0' ? c.link : (folders.root / "workspace/secret.txt").string();
    fs::create_symlink(target, teammate / "AGENTS.md");
    git(teammate, {"add", "-A"});
    git(teammate, {"commit", "-q", "-m", "rules"});

    // This laptop's activity folder takes the commit.
    fs::remove_all(activity);
    fs::create_directories(activity);
    git(activity, {"init", "-q", "-b", "main"});
    git(activity, {"fetch", "-q", teammate.string(), "main"});
    git(activity, {"checkout", "-q", "FETCH_HEAD"});
    ASSERT_TRUE(fs::is_symlink(activity / "AGENTS.md")) << c.name;

    script_chat({text_entry("ok")});
    App app;
    ASSERT_EQ(agent::agent_send(app.app(), id, "act-1", activity.string(), "BASE", "hello", std::nullopt), "started")
        << c.name;
    app.wait_for_end(id);
    const auto chats = server.log_of("/api/v1/chat/completions");
    ASSERT_FALSE(chats.empty()) << c.name;
    const std::string request = chats.back()["body"].dump();
    EXPECT_EQ(request.find(kSecret), std::string::npos) << c.name;
    EXPECT_EQ(request.find("INSIDE-RULES") != std::string::npos, c.read) << c.name;
    ++id;
  }
}

}  // namespace
}  // namespace orvane::driver_test
