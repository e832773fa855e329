// Update checks, the two commands and the hourly loop against the test class
// server, with packages signed at test time by a throw-away key.
#include "update/check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/headless_app.h"
#include "unit/update/fixture.h"
#include "update/commands.h"
#include "update/state.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;
using update_test::event;
using update_test::log_messages;
using update_test::Published;
using update_test::update_events;

// log_line joins "update", the status, the version and the message with one blank each. A missing
// version still takes its place, so a failed check reads "failed", blank, nothing, blank, "timed
// out", which gives two blanks in a row. White space is cut only at the end: "checking" with
// neither field leaves no blanks behind it, and "boom \n" loses both its blank and its line break.
TEST(UpdateLog, LineFormDropsTrailingWhiteSpace) {
  struct Case {
    const char* name;
    const char* status;
    std::optional<std::string> version;
    std::optional<std::string> message;
    const char* line;
  };
  const Case cases[] = {
      {"checking", "checking", std::nullopt, std::nullopt, "update checking"},
      {"up to date", "uptodate", "0.2.15", std::nullopt, "update uptodate 0.2.15"},
      {"downloading", "downloading", "0.2.16", std::nullopt, "update downloading 0.2.16"},
      {"failed check keeps two blanks", "failed", std::nullopt, "timed out", "update failed  timed out"},
      {"failed install", "failed", "0.2.16", "write x: denied", "update failed 0.2.16 write x: denied"},
      {"message ending in a line break", "failed", std::nullopt, "boom \n", "update failed  boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(update::log_line(c.status, c.version, c.message), c.line) << c.name;
}

TEST(UpdateCheck, DownloadsVerifiesAndHoldsThenAnswersFromTheHeldUpdate) {
  Published server;
  server.publish("0.2.16");
  auto test = test_support::headless_app();

  auto answer = update::check_command(test.app, server.config());
  ASSERT_TRUE(answer) << answer.error();
  // Success is answered with a JSON null. What the check found is told only by the events, so a
  // caller cannot read the outcome from the answer.
  EXPECT_EQ(*answer, nullptr);
  // The last argument of event is the "manual" flag. check_command sends true, while the loop's
  // checks send false.
  EXPECT_EQ(update_events(*test.platform),
            (std::vector<std::string>{event("checking", nullptr, nullptr, true),
                                      event("downloading", "0.2.16", nullptr, true),
                                      event("ready", "0.2.16", nullptr, true)}));
  EXPECT_EQ(log_messages(server.env.data),
            (std::vector<std::string>{"update checking", "update downloading 0.2.16", "update ready 0.2.16"}));
  auto manifest_requests = server.classroom.log_of("/downloads/latest.json");
  ASSERT_EQ(manifest_requests.size(), 1u);
  // The user agent carries the running version, the same 0.2.15 that the held update names below
  // as current_version.
  EXPECT_EQ(manifest_requests[0]["headers"].value("user-agent", ""), "Orvane/0.2.15");

  // A second check answers from the held update without asking the server.
  ASSERT_TRUE(update::check_command(test.app, server.config()));
  // The count is still 1 after two checks, so the second never reached the server. The last event
  // is still "ready", so that check did not end in another state either.
  EXPECT_EQ(server.manifest_requests(), 1u);
  EXPECT_EQ(update_events(*test.platform).back(), event("ready", "0.2.16", nullptr, true));

  auto held = update::take_ready(test.app);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->update.version, "0.2.16");
  EXPECT_EQ(held->update.current_version, "0.2.15");
  // The held update keeps the package itself, byte for byte as published, so an install needs no
  // second download.
  EXPECT_EQ(held->bytes, server.package);
}

// A package signed in the legacy form must be held just like one in the current form. The test
// calls check directly with manual set to false, so the "ready" event carries false here.
TEST(UpdateCheck, LegacySignaturesVerifyToo) {
  Published server;
  server.publish("0.2.16", nullptr, "orvane-legacy", true);
  auto test = test_support::headless_app();
  ASSERT_TRUE(update::check(test.app, server.manifest_url(), false, server.config()));
  auto held = update::take_ready(test.app);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->bytes, server.package);
  EXPECT_EQ(update_events(*test.platform).back(), event("ready", "0.2.16", nullptr, false));
}

TEST(UpdateCheck, NoNewerVersionIsUpToDateWithTheRunningVersion) {
  // The first version equals the running one and the second is older. 0.2.9 also guards the
  // comparison: as text it sorts after 0.2.15, because '9' is greater than '1', so the parts have
  // to be compared as numbers.
  for (const char* offered : {"0.2.15", "0.2.9"}) {
    Published server;
    server.publish(offered);
    auto test = test_support::headless_app();
    ASSERT_TRUE(update::check_command(test.app, server.config()));
    // "uptodate" names the running 0.2.15 even when the server offers 0.2.9. No "downloading"
    // comes between the two events, so the package is left alone.
    EXPECT_EQ(update_events(*test.platform),
              (std::vector<std::string>{event("checking", nullptr, nullptr, true),
                                        event("uptodate", "0.2.15", nullptr, true)}))
        << offered;
    EXPECT_EQ(log_messages(server.env.data).back(), "update uptodate 0.2.15");
    EXPECT_FALSE(update::take_ready(test.app));
  }
}

// A package that does not verify is never held: "downloading", then
// "failed" with the text, and nothing to install.
TEST(UpdateCheck, PackagesThatDoNotVerifyAreNeverHeld) {
  struct Case {
    const char* name;
    // Each case prepares its own server. Most start from a good publish and then spoil one thing,
    // so that the expected error can only come from that one step of the check.
    std::function<void(Published&)> publish;
    const char* error;
  };
  const Case cases[] = {
      {"flipped package byte",
       [](Published& server) {
         server.publish("0.2.16");
         std::string changed = server.package;
         // One bit changes after signing, and the length stays the same. The manifest keeps the
         // signature of the original bytes, so only the signature check can notice the difference.
         changed[3] ^= 0x01;
         update_test::write_file(server.downloads / "orvane-0.2.16", changed);
       },
       "signature does not verify"},
      {"signature of another key",
       [](Published& server) {
         // This signature is sound in itself but made with a key the program does not know. The
         // expected text speaks of the key id, so that mismatch is found before the package's
         // signature is judged.
         auto other = update_test::make_key_pair(server.env.root / "keys", "other");
         server.publish("0.2.16", &other);
       },
       "signature key id does not match the public key"},
      {"edited trusted comment",
       [](Published& server) {
         std::string signature = server.publish("0.2.16");
         // The 11 characters replaced are the length of "timestamp:1", so the text keeps its
         // length. The package and its own signature stay good, and only the second signature, the
         // one over the trusted comment, can fail. The signature must contain "timestamp:1", since
         // replace throws when find returns npos.
         signature.replace(signature.find("timestamp:1"), 11, "timestamp:2");
         server.write_manifest("0.2.16", server.classroom.url("/downloads/orvane-0.2.16"), signature);
       },
       "trusted comment signature does not verify"},
      {"missing package",
       [](Published& server) {
         std::string signature = server.publish("0.2.16");
         // The signature is good but the address leads to no file, so the check fails in the
         // download, before there is anything to verify.
         server.write_manifest("0.2.16", server.classroom.url("/downloads/gone"), signature);
       },
       "Download request failed with status: 404 Not Found"},
      {"package over plain http from another host",
       [](Published& server) {
         std::string signature = server.publish("0.2.16");
         // The manifest itself still comes over plain http from this computer, which is allowed.
         // The rule is applied again to the package's address, so an accepted manifest cannot send
         // the download to another host over http.
         server.write_manifest("0.2.16", "http://class.example/downloads/orvane-0.2.16", signature);
       },
       "refused http://class.example: updates come over https, or over http from this computer only"},
      {"signature that is not base64",
       [](Published& server) {
         server.publish("0.2.16");
         // The manifest is written by hand because the bad text must stand in the signature field
         // itself. The entry uses this machine's platform_key, otherwise the check would end at
         // the missing platform and never read the signature.
         update_test::write_file(
             server.downloads / "latest.json",
             orvane::dump_json(json{{"version", "0.2.16"},
                                    {"platforms",
                                     {{update::platform_key(),
                                       {{"url", server.classroom.url("/downloads/orvane-0.2.16")},
                                        {"signature", "!!"}}}}}}));
       },
       "signature: not base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server and app for each case keep the events and the held update of one case out of
    // the next, which the exact event lists below depend on.
    Published server;
    c.publish(server);
    auto test = test_support::headless_app();
    auto answer = update::check_command(test.app, server.config());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    // "downloading" is sent in every case, even for a refused address or an unreadable signature.
    // The "failed" of a check has no version, although 0.2.16 is known by then; only a failed
    // install names it.
    EXPECT_EQ(update_events(*test.platform),
              (std::vector<std::string>{event("checking", nullptr, nullptr, true),
                                        event("downloading", "0.2.16", nullptr, true),
                                        event("failed", nullptr, c.error, true)}));
    EXPECT_EQ(log_messages(server.env.data).back(), std::string("update failed  ") + c.error);
    auto install = update::install_command(test.app);
    ASSERT_FALSE(install);
    EXPECT_EQ(install.error(), "준비된 업데이트가 없어요");
    // Asking for an install with nothing held answers with an error but sends no event, so the
    // count stays at the three from the check.
    EXPECT_EQ(update_events(*test.platform).size(), 3u);
  }
}

TEST(UpdateCheck, ManifestFailuresEndTheCheckWithTheirText) {
  struct Case {
    const char* name;
    const char* manifest;  // nullptr: none published
    const char* error;
  };
  // The last two manifests both have an empty platforms object, yet the one with version "latest"
  // fails on its version. The version is therefore read before the platform is looked up.
  const Case cases[] = {
      {"missing manifest", nullptr, "Manifest request failed with status: 404 Not Found"},
      {"no entry for this platform", R"({"version":"0.2.16","platforms":{}})", nullptr},
      {"version that is no version", R"({"version":"latest","platforms":{}})",
       "update manifest: version `latest` is not MAJOR.MINOR.PATCH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Published server;
    if (c.manifest) update_test::write_file(server.downloads / "latest.json", c.manifest);
    // This text names the platform the test runs on, so it cannot stand in the table; a null error
    // in a case asks for it to be built here.
    std::string error = c.error ? c.error : "update manifest: no platform `" + update::platform_key() + "`";
    auto test = test_support::headless_app();
    auto checked = update::check(test.app, server.manifest_url(), false, server.config());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), error);
    // check only returns its error. Sending "checking" and "failed" is left to its callers, the
    // command and the loop.
    EXPECT_TRUE(update_events(*test.platform).empty());
  }
}

TEST(UpdateCheck, EndpointsOverPlainHttpToAnotherHostAreRefused) {
  Published server;
  // The variable takes the place of the configured manifest address, and the host rule holds for
  // it too. The address is well formed, so "checking" is sent before the refusal.
  server.env.environment.set("ORVANE_UPDATE_ENDPOINT", "http://class.example/downloads/latest.json");
  auto test = test_support::headless_app();
  auto answer = update::check_command(test.app, server.config());
  ASSERT_FALSE(answer);
  const char* error = "refused http://class.example: updates come over https, or over http from this computer only";
  EXPECT_EQ(answer.error(), error);
  EXPECT_EQ(update_events(*test.platform),
            (std::vector<std::string>{event("checking", nullptr, nullptr, true), event("failed", nullptr, error, true)}));
}

TEST(UpdateCheck, WithoutAManifestUrlNothingIsChecked) {
  Published server;
  // A value that is no address counts as having no manifest address at all. Unlike a refused host,
  // this ends before "checking": no event, no log line and no request, only the answer's text.
  server.env.environment.set("ORVANE_UPDATE_ENDPOINT", "not a url");
  auto test = test_support::headless_app();
  auto answer = update::check_command(test.app, server.config());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "개발 빌드는 업데이트를 확인하지 않아요");
  EXPECT_TRUE(update_events(*test.platform).empty());
  EXPECT_TRUE(log_messages(server.env.data).empty());
  EXPECT_EQ(server.manifest_requests(), 0u);
}

// A server that sends the head and then nothing fails the download after the
// stall limit, instead of holding "downloading" until the program quits.
TEST(UpdateCheck, StalledDownloadFailsAfterTheStallLimit) {
  Published server;
  server.publish("0.2.16");
  // Only the package's path is scripted. The manifest still comes from the publish above, so the
  // check gets as far as the download before it stalls.
  server.classroom.load_script(json{{"GET /downloads/orvane-0.2.16", {{"sse_raw", "#!"}, {"stall", true}}}});
  auto test = test_support::headless_app();
  auto answer = update::check_command(test.app, server.config());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "timed out");
  EXPECT_EQ(update_events(*test.platform).back(), event("failed", nullptr, "timed out", true));
  EXPECT_FALSE(update::take_ready(test.app));
}

// A server that drips the package, a few bytes at a time, fails the download
// once it stays under the lowest rate for the stall limit, rather than
// holding the check until the last byte.
TEST(UpdateCheck, DripFedDownloadFailsUnderTheLowestRate) {
  Published server;
  server.publish("0.2.16");
  // 600 bytes at 30 bytes a second: 20 s to the end.
  server.classroom.load_script(json{{"GET /downloads/orvane-0.2.16",
                                     {{"sse_raw", std::string(600, 'x')}, {"split_bytes", 6}, {"delay_ms", 200}}}});
  auto test = test_support::headless_app();
  update::Config config = server.config();
  // 6 bytes every 200 ms make 30 bytes a second, well under this 100. Bytes keep coming, so a
  // limit on silence alone would start over with every piece; the rate is what ends the download.
  config.lowest_rate = 100;
  auto answer = update::check_command(test.app, config);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "timed out");
  EXPECT_EQ(update_events(*test.platform).back(), event("failed", nullptr, "timed out", true));
  EXPECT_FALSE(update::take_ready(test.app));
}

TEST(UpdateInstall, InstallsTheHeldPackageThenRestarts) {
  Published server;
  server.publish("0.2.16");
  auto test = test_support::headless_app();
  fs::path target = server.env.root / "bin" / "orvane";
  update_test::write_file(target, "old program");
  // The install writes to this path instead of over the running test program, so it must be set
  // before install_command is called.
  test.platform->set_install_target(target);
  ASSERT_TRUE(update::check_command(test.app, server.config()));

  auto answer = update::install_command(test.app);
  ASSERT_TRUE(answer) << answer.error();
  // The whole folder around the target is compared, not just the program file, so something left
  // beside it would show as well.
  EXPECT_EQ(update_test::tree_of(target.parent_path()), update_test::installed_tree("new"));
  EXPECT_EQ(test.platform->restarts(), 1);
  EXPECT_EQ(log_messages(server.env.data).back(), "update installed 0.2.16, restarting");
  // A successful install uses up the held update, so it cannot be installed a second time.
  EXPECT_FALSE(update::take_ready(test.app));
}

// An install that cannot write changes nothing, is sent as "failed" with the
// version, and loses the held update.
TEST(UpdateInstall, FailedInstallIsReportedAndNotKept) {
  struct Case {
    const char* name;
    bool locked_folder;  // else the target's folder is a plain file
  };
  std::vector<Case> cases = {{"folder that is a file", false}};
  if (::geteuid() != 0) cases.push_back({"read-only folder", true});  // root writes anyway
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Published server;
    server.publish("0.2.16");
    auto test = test_support::headless_app();
    fs::path folder = server.env.root / "bin";
    // With the folder locked, the old program is put in place first, while writing is still
    // allowed. In the other case "bin" is itself a file, so the target's path leads through
    // something that is no folder.
    if (c.locked_folder) {
      update_test::write_file(folder / "orvane", "old program");
    } else {
      update_test::write_file(folder, "not a folder");
    }
    test.platform->set_install_target(folder / "orvane");
    ASSERT_TRUE(update::check_command(test.app, server.config()));
    // Read and execute rights still let the folder be listed and entered, but nothing in it can be
    // created, renamed or removed.
    if (c.locked_folder) fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

    auto answer = update::install_command(test.app);
    // The rights come back before the first ASSERT, which leaves the test when it fails; a folder
    // left locked could not be emptied afterwards.
    if (c.locked_folder) fs::permissions(folder, fs::perms::owner_all);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find(c.locked_folder ? "Permission denied" : "Not a directory"), std::string::npos)
        << answer.error();
    EXPECT_EQ(update_events(*test.platform).back(), event("failed", "0.2.16", answer.error().c_str(), true));
    EXPECT_EQ(log_messages(server.env.data).back(), "update failed 0.2.16 " + answer.error());
    if (c.locked_folder) {
      EXPECT_EQ(test_support::read_whole(folder / "orvane"), "old program");
      // Exactly one entry means that no partly written file was left next to the old program.
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    } else {
      EXPECT_EQ(test_support::read_whole(folder), "not a folder");
    }
    EXPECT_EQ(test.platform->restarts(), 0);

    auto again = update::install_command(test.app);
    ASSERT_FALSE(again);
    // The second try answers that no update is ready rather than repeating the write error. Trying
    // again therefore takes a new check and download.
    EXPECT_EQ(again.error(), "준비된 업데이트가 없어요");
  }
}

// The hourly loop with short timings: its checks are not manual, and a failed
// one is sent as "failed" without a version while the loop keeps going.
TEST(UpdateLoop, ChecksOnItsScheduleAndReportsFailures) {
  Published server;
  auto test = test_support::headless_app();
  rt::CancelToken stop;
  // The task captures its values by copy, so it does not lean on the test's local variables. The
  // stop token is copied too; cancelling the test's copy has to reach the one the loop holds.
  auto loop = rt::spawn([app = test.app, url = server.manifest_url(), config = server.config(), stop] {
    update::start(app, url, config, {std::chrono::milliseconds(10), std::chrono::milliseconds(50)}, stop);
  });
  // Polls until at least count events have come, for at most 30 s, so a stuck loop fails the test
  // instead of hanging it. The count is read once more at the end, so an event arriving right at
  // the deadline still counts.
  auto until = [&](std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (update_events(*test.platform).size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return update_events(*test.platform).size() >= count;
  };
  // A failed check of the loop sends a single event with no "checking" before it, so two events
  // mean the loop went on after its first failure.
  ASSERT_TRUE(until(2));
  const char* missing = "Manifest request failed with status: 404 Not Found";
  EXPECT_EQ(update_events(*test.platform)[0], event("failed", nullptr, missing, false));
  EXPECT_EQ(log_messages(server.env.data)[0], std::string("update failed  ") + missing);

  server.publish("0.2.16");
  auto ready = event("ready", "0.2.16", nullptr, false);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // How many failures came before the publish is not known, so a count cannot tell when the update
  // is held. The wait looks at the last event instead, passing over further "failed" and the
  // "downloading" on the way.
  while (update_events(*test.platform).back() != ready && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(update_events(*test.platform).back(), ready);
  stop.cancel();
  // The bounded wait comes before get, which could otherwise block without end if the loop ignored
  // the cancel.
  ASSERT_TRUE(loop.wait_for(std::chrono::seconds(30)));
  loop.get();

  // Once an update is held, the loop's checks no longer asked the server.
  std::size_t requests = server.manifest_requests();
  // The loop has ended by now, so nothing else can add requests between the two counts: handing
  // over the held update asks the server for nothing.
  EXPECT_TRUE(update::take_ready(test.app));
  EXPECT_EQ(server.manifest_requests(), requests);
  for (const std::string& payload : update_events(*test.platform))
    EXPECT_NE(payload.find(R"("manual":false)"), std::string::npos) << payload;
}

}  // namespace
