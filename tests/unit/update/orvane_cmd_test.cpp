// The update commands through the built harness: the key and the install
// target come from its options, a restart ends the run with "RESTART", and
// the end of a run installs a held update at quit.
#include <gtest/gtest.h>

#include "support/orvane_cmd.h"
#include "unit/update/fixture.h"

namespace {

namespace fs = std::filesystem;
using update_test::file_lines;
using update_test::log_messages;
using update_test::Published;

// Builds the whole expected line as text, so key order and spacing must match the events file
// exactly. A null version is for states that have none yet, such as "checking".
std::string event_line(const char* status, const char* version, bool manual) {
  return std::string(R"({"event":"update-state","payload":)") + update_test::event(status, version, nullptr, manual) + "}";
}

struct CmdRun : Published {
  fs::path events = env.root / "events.jsonl";
  fs::path target = env.root / "installed" / "orvane";

  // The base class is built first, so env.root is ready when the two paths are formed. The target
  // must hold known bytes: "old" still there after a run means nothing was installed.
  CmdRun() { update_test::write_file(target, "old"); }

  // The options go before the calls. Each call is three words: "call", the command name and its
  // JSON arguments.
  test_support::CmdRun run(std::vector<std::string> calls) {
    std::vector<std::string> words = {"--events", events.string(), "--update-key", key.public_key.string(),
                                      "--install-target", target.string()};
    words.insert(words.end(), calls.begin(), calls.end());
    return test_support::run_orvane_cmd(words);
  }
};

TEST(UpdateHarness, HeldUpdateIsInstalledAtQuit) {
  CmdRun cmd;
  cmd.publish("0.2.16");
  // The second check finds the update already held, so it goes from "checking" straight to "ready"
  // with no second download.
  auto run = cmd.run({"call", "update_check", "{}", "call", "update_check", "{}"});
  EXPECT_EQ(run.code, 0) << run.error_text;
  EXPECT_EQ(run.lines, (std::vector<std::string>{"null", "null"}));
  EXPECT_EQ(file_lines(cmd.events),
            (std::vector<std::string>{event_line("checking", nullptr, true), event_line("downloading", "0.2.16", true),
                                      event_line("ready", "0.2.16", true), event_line("checking", nullptr, true),
                                      event_line("ready", "0.2.16", true)}));
  // Two checks but one manifest request: the second check is answered from the held update.
  EXPECT_EQ(cmd.manifest_requests(), 1u);
  // Compares the mode and content of every entry in the folder, so a leftover file or a lost
  // execute bit fails too.
  EXPECT_EQ(update_test::tree_of(cmd.target.parent_path()), update_test::installed_tree("new"));
  EXPECT_EQ(log_messages(cmd.env.data),
            (std::vector<std::string>{"update checking", "update downloading 0.2.16", "update ready 0.2.16",
                                      "update checking", "update ready 0.2.16", "update installed 0.2.16 at quit"}));
}

// A signed package that is not whole fails at quit with the reason in the
// log line and leaves the program's folder as it was.
TEST(UpdateHarness, ASignedHostilePackageFailsAtQuitAndChangesNothing) {
  CmdRun cmd;
  auto entries = update_test::package_entries("new");
  // The regular file is taken out before the link of the same name goes in, so the entry's kind is
  // the only thing wrong with the package.
  std::erase_if(entries, [](const auto& entry) { return entry.path == "orvane-read"; });
  entries.push_back({update_test::Kind::symlink, "orvane-read", "", 0777, "/bin/sh"});
  cmd.package = update_test::package_bytes(cmd.env.root / "hostile.tar.gz", entries);
  cmd.publish("0.2.16");
  const auto before = update_test::tree_of(cmd.target.parent_path());
  auto run = cmd.run({"call", "update_check", "{}"});
  // A failed install at quit does not change the exit code; the log line checked below carries the
  // reason.
  EXPECT_EQ(run.code, 0) << run.error_text;
  EXPECT_EQ(update_test::tree_of(cmd.target.parent_path()), before);
  // The folder beside the target's own must not be left behind after the failure.
  EXPECT_FALSE(fs::exists(cmd.env.root / "installed.update"));
  auto messages = log_messages(cmd.env.data);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(),
            "update install at quit failed: update package: entry `orvane-read` is not a regular file or folder");
}

TEST(UpdateHarness, InstallRestarts) {
  CmdRun cmd;
  cmd.publish("0.2.16");
  auto run = cmd.run({"call", "update_check", "{}", "call", "update_install", "{}", "call", "update_check", "{}"});
  EXPECT_EQ(run.code, 0) << run.error_text;
  // Three calls give only two lines, because the restart ends the run before the last check.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"null", "RESTART"}));
  EXPECT_EQ(update_test::tree_of(cmd.target.parent_path()), update_test::installed_tree("new"));
  auto messages = log_messages(cmd.env.data);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "update installed 0.2.16, restarting");
  // Checking, downloading and ready, all from the first check. Had the third call run, there would
  // be more than three.
  EXPECT_EQ(file_lines(cmd.events).size(), 3u);
}

TEST(UpdateHarness, NothingHeldNothingInstalled) {
  CmdRun cmd;
  // This version counts as up to date, so the check succeeds but holds nothing for update_install
  // to use.
  cmd.publish("0.2.15");
  auto run = cmd.run({"call", "update_check", "{}", "call", "update_install", "{}"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"null", "ERR: 준비된 업데이트가 없어요"}));
  EXPECT_EQ(test_support::read_whole(cmd.target), "old");
  // The refused install adds no log line, and neither does the quit.
  EXPECT_EQ(log_messages(cmd.env.data), (std::vector<std::string>{"update checking", "update uptodate 0.2.15"}));
}

// Without --update-key the run checks against the product's own key, which
// never signed a test package.
TEST(UpdateHarness, TheProductKeyRefusesTestPackages) {
  CmdRun cmd;
  cmd.publish("0.2.16");
  // Calls the harness directly because cmd.run would always pass --update-key.
  auto run = test_support::run_orvane_cmd({"--install-target", cmd.target.string(), "call", "update_check", "{}"});
  EXPECT_EQ(run.code, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], "ERR: signature key id does not match the public key");
  EXPECT_EQ(test_support::read_whole(cmd.target), "old");
}

}  // namespace
