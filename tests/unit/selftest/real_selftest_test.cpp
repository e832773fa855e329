// The real program's whole self-test on the real runtimes archive (its copy
// without runtimes is tested with start-up, tests/unit/lib). CTest runs these
// under the label selftest-real with ORVANE_REAL_PROGRAM naming the built
// program and ORVANE_REAL_RUNTIMES its resources folder; without them (the
// plain unit run) they are skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "runtime/student_env.h"
#include "selftest/checks.h"
#include "support/environment.h"
#include "util/process.h"

namespace orvane::selftest {
namespace {

namespace fs = std::filesystem;

struct Block {
  bool passed = false;
  std::string label;
  std::string detail;  // without the four leading blanks
};

// The blocks printed before the summary line.
std::vector<Block> blocks_of(const std::string& out) {
  std::vector<Block> blocks;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    if (line.starts_with("[PASS] ") || line.starts_with("[FAIL] ")) {
      blocks.push_back({line.starts_with("[PASS]"), line.substr(7, line.rfind(" (") - 7), ""});
    } else if (line.starts_with("    ") && !blocks.empty()) {
      blocks.back().detail += (blocks.back().detail.empty() ? "" : "\n") + line.substr(4);
    }
  }
  return blocks;
}

class RealSelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* program_path = std::getenv("ORVANE_REAL_PROGRAM");
    const char* resources_path = std::getenv("ORVANE_REAL_RUNTIMES");
    if (program_path == nullptr || resources_path == nullptr)
      GTEST_SKIP() << "ORVANE_REAL_PROGRAM or ORVANE_REAL_RUNTIMES is not set";
    program = program_path;
    resources = resources_path;
  }

  process::Output run(const fs::path& binary, const std::vector<std::string>& arguments,
                      const process::Environment& extra, std::chrono::minutes limit) {
    process::Command command;
    command.argv = {binary.string()};
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    command.env = process::current_environment();
    for (const auto& [name, value] : extra) runtime::set_variable(*command.env, name, value);
    process::CaptureOptions options;
    options.timeout = limit;
    auto output = process::run_capture(command, options);
    EXPECT_TRUE(output) << output.error();
    return output ? *output : process::Output{};
  }

  test_support::TempEnvironment folders;
  fs::path program;
  fs::path resources;
};

TEST_F(RealSelfTest, AWholeRunOnThisMachine) {
  const fs::path workspace = folders.root / "scratch";
  // A home folder of its own, so that this machine's npm settings play no
  // part; a machine that reaches the npm registry through its own
  // certificate authority names it in NODE_EXTRA_CA_CERTS, which the
  // self-test's commands keep as the program's own installs do.
  const fs::path home = folders.root / "home";
  fs::create_directories(home);
  const process::Environment extra = {{"ORVANE_RESOURCES_DIR", resources.string()}, {"HOME", home.string()}};
  const auto output = run(program, {"--self-test", "--workspace", workspace.string()}, extra,
                          std::chrono::minutes(55));
  const auto blocks = blocks_of(output.stdout_text);
  ASSERT_EQ(blocks.size(), kCheckLabels.size()) << output.stdout_text << output.stderr_text;
  bool all_passed = true;
  for (std::size_t at = 0; at < blocks.size(); ++at) {
    EXPECT_EQ(blocks[at].label, kCheckLabels[at]);
    all_passed = all_passed && blocks[at].passed;
  }
  EXPECT_EQ(output.status.code, all_passed ? 0 : 1);
  // Checks 5 to 7 install from the Python package index, which this machine
  // may not reach: then they say so first.
  for (std::size_t check : {1, 2, 3, 4, 8, 9, 10, 11, 12, 13}) {
    EXPECT_TRUE(blocks[check - 1].passed) << "check " << check << " " << blocks[check - 1].label << ":\n"
                                          << blocks[check - 1].detail;
  }
  for (std::size_t check : {5, 6, 7}) {
    const Block& block = blocks[check - 1];
    EXPECT_TRUE(block.passed || block.detail.starts_with("couldn't reach the Python package index: "))
        << "check " << check << " " << block.label << ":\n" << block.detail;
  }
  EXPECT_EQ(output.stdout_text.find('\x1b'), std::string::npos) << "no escape sequence is printed";
  const std::string& starter = blocks[11].detail;
  EXPECT_TRUE(starter.starts_with("dev server Running after ")) << starter;
  EXPECT_NE(starter.find("database ok (table made, column added with its row kept, 1 backup)"), std::string::npos)
      << starter;
  EXPECT_NE(starter.find("page ok"), std::string::npos) << starter;
  EXPECT_NE(starter.find("npm run build next to it ok"), std::string::npos) << starter;
  EXPECT_NE(starter.find("still serving yes"), std::string::npos) << starter;
  EXPECT_NE(starter.find("built server ok (server.js "), std::string::npos) << starter;
  EXPECT_NE(starter.find("deploy build ok ("), std::string::npos) << starter;
  EXPECT_NE(starter.find(" KB packed, paths under /apps/selftest0001/ yes)"), std::string::npos) << starter;
  EXPECT_NE(starter.find("stopped (port closed) yes"), std::string::npos) << starter;
  std::cout << output.stdout_text;
}

}  // namespace
}  // namespace orvane::selftest
