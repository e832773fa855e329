// orvane-cmd's deployment sub-commands as child processes.
#include <gtest/gtest.h>

#include <string>

#include "archive.h"
#include "support/files.h"
#include "support/orvane_cmd.h"
#include "util/files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_whole;
using test_support::run_orvane_cmd;
using test_support::write_text;

// Takes the build folder first and the output file second. The byte count printed has to match the
// file on disk, and it is the only line of output, so a caller can parse the output as one JSON
// value.
TEST(PackCommand, WritesTheArchiveAndPrintsItsSize) {
  auto temp = *files::TempDir::create();
  write_text(temp.path() / "dist/public/index.html", "<p>hi</p>");
  write_text(temp.path() / "dist/server.js", "1;");
  const fs::path out = temp.path() / "app.tar.gz";
  auto run = run_orvane_cmd({"pack", (temp.path() / "dist").string(), out.string()});
  EXPECT_EQ(run.code, 0) << run.error_text;
  const std::string archive = read_whole(out);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], "{\"bytes\":" + std::to_string(archive.size()) + "}");
  EXPECT_EQ(deploy_test::names_of(deploy_test::read_archive(archive)),
            (std::vector<std::string>{"public/", "public/index.html", "server.js"}));
}

// The text after "ERR: " is the error of deploy::pack itself, the same one pack_test.cpp expects.
// Exit code 1 tells a caller that the line is not the JSON result.
TEST(PackCommand, ABuildWithoutServerIsAnError) {
  auto temp = *files::TempDir::create();
  write_text(temp.path() / "dist/public/index.html", "<p>hi</p>");
  const fs::path out = temp.path() / "app.tar.gz";
  auto run = run_orvane_cmd({"pack", (temp.path() / "dist").string(), out.string()});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.output, "ERR: the build has no dist/public/index.html or dist/server.js\n");
  // A failed pack must not leave a partial or empty archive that could be mistaken for a result.
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace orvane
