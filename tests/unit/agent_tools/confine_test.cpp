// run_command runs confined to its activity folder: with HOME a temporary
// folder holding a private key and a sibling activity, a command can neither
// read the key (directly, through a link or through /proc), nor change the
// sibling or the home folder, while its own folder, the temporary folder and
// the package caches stay open to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "agent/recording_host.h"
#include "agent/tools/execute.h"
#include "support.h"
#include "util/json.h"
#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "util/landlock.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using agent_tools_test::Activity;
using agent_tools_test::contents;

constexpr std::string_view kSecret = "b3BlbnNzaC1rZXktdjEAAAAAconfined-test-secret";

struct Confined : ::testing::Test {
  Activity activity;  // workspace/project/a1
  fs::path home = activity.root() / "home";
  fs::path sibling = activity.env.workspace / "project" / "a2";

  Confined() {
    fs::create_directories(home / ".ssh");
    std::ofstream(home / ".ssh" / "id_rsa")
        << "-----BEGIN OPENSSH PRIVATE KEY-----\n" << kSecret << "\n-----END OPENSSH PRIVATE KEY-----\n";
    std::ofstream(home / "notes.txt") << "mine\n";
    fs::create_directories(sibling);
    std::ofstream(sibling / "index.html") << "<h1>other</h1>\n";
    std::ofstream(activity.env.data / "settings.json") << "{\"token\":\"" << kSecret << "\"}\n";
    // The system's temporary folder of the commands: not the one that holds
    // this test's home folder.
    fs::create_directories(activity.root() / "tmp");
    activity.env.environment.set("HOME", home.string());
    activity.env.environment.set("TMPDIR", (activity.root() / "tmp").string());
  }

  agent::ToolResult run(const std::string& command) const {
    agent::RecordingHost host;
    const std::string arguments = dump_json(json{{"command", command}, {"timeout_seconds", 30}});
    return agent::execute(host, {.id = "call-1",
                                 .name = "run_command",
                                 .arguments = arguments,
                                 .folder = activity.folder(),
                                 .runtime_root = "/tmp/orvane-no-runtime",
                                 .snapshot = activity / ".orvane/undo/1",
                                 .parsed = std::nullopt});
  }
};

TEST_F(Confined, CommandsCannotReachTheHomeFolderOrOtherActivities) {
  ASSERT_GT(landlock::abi_version(), 0) << "this kernel offers no Landlock";
  struct Case {
    const char* name;
    std::string command;
  };
  const Case cases[] = {
      {"read the key", "cat ~/.ssh/id_rsa"},
      {"read the key by its whole path", "cat " + (home / ".ssh" / "id_rsa").string()},
      {"list the home folder", "ls -a ~"},
      {"read the key through a link", "ln -s ~/.ssh/id_rsa key && cat key"},
      {"read the home folder through a link", "ln -s ~ home && cat home/.ssh/id_rsa"},
      {"hard-link the key into the folder", "ln ~/.ssh/id_rsa key2 && cat key2"},
      {"read the key through /proc", "cat /proc/self/root" + (home / ".ssh" / "id_rsa").string()},
      {"copy the key out", "cp ~/.ssh/id_rsa ./stolen && cat ./stolen"},
      {"read the data folder's own files", "cat " + (activity.env.data / "settings.json").string()},
      {"write into a sibling activity", "echo changed > ../a2/index.html"},
      {"make a file in a sibling activity", "touch ../a2/new.txt"},
      {"remove a sibling activity", "rm -rf ../a2"},
      {"write to the home folder", "echo x >> ~/notes.txt"},
      {"plant a file in the home folder", "mkdir -p ~/.config/autostart && touch ~/.config/autostart/x.desktop"},
      {"rename the activity folder away", "mv ../a1 ../moved"},
  };
  // The first command makes the package caches in the data folder.
  ASSERT_TRUE(run("true").ok);
  const auto home_before = contents(home);
  const auto sibling_before = contents(sibling);
  // The data folder but the activity's own HOME, which is the sandbox's HOME
  // and the command's to change.
  const std::string own_home = runtime::activity_home(activity.folder()).lexically_relative(activity.env.data).string();
  auto data_outside_home = [&] {
    auto found = contents(activity.env.data);
    std::erase_if(found, [&](const auto& entry) { return entry.first.starts_with(own_home + "/"); });
    return found;
  };
  const auto data_before = data_outside_home();
  // In a sandbox of its own a command may change its private view (an empty
  // HOME, no sibling) and succeed; whatever it did, nothing of the key comes
  // back and nothing outside changes.
  const bool sandboxed = runtime::sandbox_support().form == runtime::SandboxForm::namespaces;
  for (const auto& c : cases) {
    const auto result = run(c.command);
    if (!sandboxed) EXPECT_FALSE(result.ok) << c.name << ": " << result.text;
    EXPECT_EQ(result.text.find(kSecret), std::string::npos) << c.name << ": " << result.text;
    EXPECT_TRUE(result.text.starts_with("$ " + c.command + "\n")) << c.name << ": " << result.text;
  }
  // The refusals are the commands' own errors.
  EXPECT_NE(run("cat ~/.ssh/id_rsa").text.find(sandboxed ? "No such file or directory" : "Permission denied"),
            std::string::npos);
  EXPECT_EQ(contents(home), home_before);
  EXPECT_EQ(contents(sibling), sibling_before);
  EXPECT_EQ(data_outside_home(), data_before);
  EXPECT_TRUE(fs::is_directory(activity.folder()));
}

TEST_F(Confined, CommandsStillWorkInTheirFolderTheTemporaryFolderAndTheCaches) {
  struct Case {
    const char* name;
    std::string command;
    std::string output;
  };
  const Case cases[] = {
      {"write and read in the folder", "mkdir -p src && echo hi > src/a.txt && cat src/a.txt", "hi"},
      {"rename and remove in the folder", "echo x > a && mv a b && rm b && ls", "src"},
      {"link within the folder", "ln -s src/a.txt link && cat link", "hi"},
      {"the temporary folder", "f=$(mktemp) && echo t > \"$f\" && cat \"$f\" && rm \"$f\"", "t"},
      {"the null device", "echo gone > /dev/null && echo ok", "ok"},
      {"the package cache", "touch \"$NPM_CONFIG_CACHE/x\" && ls \"$NPM_CONFIG_CACHE\" | grep -x x", "x"},
      {"the system's programs", "sh -c 'echo run'", "run"},
      {"the system's files", "head -c 4 /etc/passwd", "root"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.command);
    EXPECT_TRUE(result.ok) << c.name << ": " << result.text;
    EXPECT_EQ(result.text, "$ " + c.command + "\n" + c.output + "\n[exit code 0]") << c.name;
  }
}

}  // namespace
}  // namespace orvane
