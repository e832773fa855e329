// The update package of the real build, made by scripts/make-update-package.sh,
// published on the test class server and installed at quit by the harness
// into an older program folder. CTest runs it under the label update-package
// with ORVANE_REAL_BUILD naming the build folder (its programs and
// resources/); without it (the plain unit run) it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/orvane_cmd.h"
#include "unit/update/fixture.h"
#include "util/process.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

constexpr std::uintmax_t kMostPackageBytes = 100u << 20;

process::Output run(std::vector<std::string> argv) {
  process::Command command;
  command.argv = std::move(argv);
  auto output = process::run_capture(command, {.timeout = std::chrono::minutes(5)});
  EXPECT_TRUE(output) << output.error();
  return output ? *output : process::Output{};
}

TEST(RealPackage, InstallsTheWholeBuildIntoAnOlderFolder) {
  const char* build_dir = std::getenv("ORVANE_REAL_BUILD");
  if (build_dir == nullptr) GTEST_SKIP() << "ORVANE_REAL_BUILD is not set";
  const fs::path build(build_dir);
  update_test::Published server;

  auto made = run({"bash", std::string(ORVANE_SOURCE_DIR) + "/scripts/make-update-package.sh", "--version", "0.2.16",
                   "--key", server.key.secret_key.string(), "--url-base", server.classroom.url("/downloads"), "--out",
                   server.downloads.string(), "--build", build.string()});
  ASSERT_TRUE(made.status.success()) << made.stderr_text;
  const std::string package_name = "orvane-0.2.16-" + update::platform_key() + ".tar.zst";
  ASSERT_TRUE(fs::exists(server.downloads / package_name));
  EXPECT_LE(fs::file_size(server.downloads / package_name), kMostPackageBytes);
  auto manifest = update::parse_manifest(test_support::read_whole(server.downloads / "latest.json"),
                                         update::platform_key());
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->version, "0.2.16");
  EXPECT_EQ(manifest->download_url, server.classroom.url("/downloads/" + package_name));

  const fs::path app = server.env.root / "app";
  update_test::write_old_folder(app);
  const std::string notes = test_support::read_whole(app / "notes.txt");
  auto installed = test_support::run_orvane_cmd({"--update-key", server.key.public_key.string(), "--install-target",
                                                 (app / "orvane").string(), "call", "update_check", "{}"});
  EXPECT_EQ(installed.code, 0) << installed.error_text;
  auto messages = update_test::log_messages(server.env.data);
  ASSERT_FALSE(messages.empty());
  ASSERT_EQ(messages.back(), "update installed 0.2.16 at quit");
  EXPECT_FALSE(fs::exists(server.env.root / "app.update"));

  // The package's resources, byte for byte, and the user's file untouched.
  for (const char* resource : {"resources/runtimes.json", "resources/runtimes.tar.gz"}) {
    EXPECT_EQ(fs::file_size(app / resource), fs::file_size(build / resource)) << resource;
    EXPECT_TRUE(test_support::read_whole(app / resource) == test_support::read_whole(build / resource)) << resource;
  }
  EXPECT_EQ(test_support::read_whole(app / "notes.txt"), notes);

  // The four programs run, without their debugging symbols.
  auto confined = run({(app / "orvane-confine").string(), "--read", "/", "--", "/bin/echo", "confined"});
  EXPECT_TRUE(confined.status.success()) << confined.stderr_text;
  EXPECT_EQ(confined.stdout_text, "confined\n");
  auto reader = run({(app / "orvane-read").string()});
  EXPECT_EQ(reader.status.code, 2);
  EXPECT_NE(reader.stderr_text.find("usage: orvane-read"), std::string::npos) << reader.stderr_text;
  // The repository helper ends at once on input that is no request.
  auto helper = run({"sh", "-c", "echo not-a-request | \"$0\"", (app / "orvane-git").string()});
  EXPECT_EQ(helper.status.code, 2);
  EXPECT_NE(helper.stderr_text.find("orvane-git: the request could not be read"), std::string::npos)
      << helper.stderr_text;
  auto program = run({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", (app / "orvane").string()});
  EXPECT_EQ(program.status.code, 101);
  EXPECT_NE(program.stderr_text.find("cannot open a display"), std::string::npos) << program.stderr_text;
  for (const char* name : {"orvane", "orvane-read", "orvane-confine", "orvane-git"}) {
    auto sections = run({"readelf", "-S", "-W", (app / name).string()});
    EXPECT_TRUE(sections.status.success()) << name;
    EXPECT_EQ(sections.stdout_text.find(".debug_"), std::string::npos) << name;
  }
}

}  // namespace
