// The whole self-test run in this process, on small runtime archives: what
// is printed, what the report holds, the exit code, and the workspace rule.
#include "selftest/selftest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/paths.h"
#include "selftest/checks.h"
#include "selftest/workspace.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/runtime_archive.h"

namespace orvane::selftest {
namespace {

namespace fs = std::filesystem;

// Everything one run of the command line leaves for a test to look at; code is -1 until run_cli
// has returned.
struct CliRun {
  int code = -1;
  std::string out;
  std::string err;
};

// The arguments start with the program's name, as in argv. Both captures must begin before run_cli
// and be fetched after it, since fetching ends the capture and gives the stream back.
CliRun run_self_test(const std::vector<std::string>& arguments) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  CliRun result;
  result.code = run_cli(arguments);
  result.out = ::testing::internal::GetCapturedStdout();
  result.err = ::testing::internal::GetCapturedStderr();
  return result;
}

// The "[PASS] label" / "[FAIL] label" heading lines of the printed blocks.
std::vector<std::string> headings(const std::string& out) {
  std::vector<std::string> found;
  std::size_t start = 0;
  // Goes from newline to newline, so a last line without one is not looked at.
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    if (!line.starts_with("[PASS] ") && !line.starts_with("[FAIL] ")) continue;
    // Cuts at the last " (", where the bracket after the label begins. Labels may hold brackets
    // themselves: "create workspace venv (offline) (" keeps its "(offline)", which a search from
    // the front would lose.
    found.push_back(line.substr(0, line.rfind(" (")));
  }
  return found;
}

// The detail lines of the block headed by `label` (without their four
// leading blanks).
std::vector<std::string> detail_of(const std::string& out, const std::string& label) {
  std::vector<std::string> lines;
  // True while the walk is within the wanted block; the next heading, whatever its label, sets it
  // anew.
  bool inside = false;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    if (line.starts_with("[PASS] ") || line.starts_with("[FAIL] ")) {
      // 7 is the length of "[PASS] " and of "[FAIL] ". The second argument of substr is a length,
      // so the same 7 is taken off the position of the closing bracket.
      inside = line.substr(7, line.rfind(" (") - 7) == label;
    } else if (inside && line.starts_with("    ")) {
      // Just four blanks are removed, so deeper indentation in a detail line survives.
      lines.push_back(line.substr(4));
    }
  }
  return lines;
}

class SelfTestCli : public ::testing::Test {
 protected:
  // Declared first because the two paths below are built from it.
  test_support::TempEnvironment folders;
  fs::path resources = folders.root / "resources";
  fs::path report = folders.data / "selftest-report.txt";
};

TEST_F(SelfTestCli, ABrokenRuntimeArchiveGivesOneFailedBlock) {
  fs::create_directories(resources);
  // The manifest beside it is well formed, so it is the archive that makes this run fail.
  test_support::write_text(resources / "runtimes.tar.gz", "not an archive");
  test_support::write_text(resources / "runtimes.json", test_support::manifest_text(test_support::fixture_manifest("rt-b")));
  folders.environment.set("ORVANE_RESOURCES_DIR", resources.string());

  const CliRun result = run_self_test({"orvane", "--self-test"});
  EXPECT_EQ(result.code, 1);
  EXPECT_TRUE(result.out.starts_with("[FAIL] unpack bundled runtimes (")) << result.out;
  EXPECT_EQ(headings(result.out), std::vector<std::string>{"[FAIL] unpack bundled runtimes"});
  // Everything printed before the summary is the one block, which the following lines examine and
  // then look for in the report.
  const std::size_t summary = result.out.find("0 passed, 1 failed in ");
  ASSERT_NE(summary, std::string::npos) << result.out;
  const std::string block = result.out.substr(0, summary);
  EXPECT_TRUE(block.ends_with("\n\n")) << block;
  EXPECT_NE(block.find("\n    "), std::string::npos) << "the error is indented: " << block;
  EXPECT_TRUE(result.out.ends_with("report: " + report.string() + "\n")) << result.out;
  // 18 is the length of "Orvane self-test" (16) plus two newlines. The comparison covers that
  // title and the printed block, and leaves open what the report holds after them.
  EXPECT_EQ(test_support::read_whole(report).substr(0, 18 + block.size()), "Orvane self-test\n\n" + block);
  // Without --workspace the run uses a folder of its own under the data folder, and marks it even
  // though the first check fails.
  EXPECT_TRUE(fs::exists(folders.data / "selftest-workspace" / kWorkspaceMarker));
}

// A folder that holds files but no marker is refused. The message goes to standard error, standard
// output stays empty, and the exit code is 1 just as for a failed check.
TEST_F(SelfTestCli, AStudentsFolderStopsTheRunBeforeAnyCheck) {
  const fs::path student = folders.root / "home";
  test_support::write_text(student / "notes.txt", "keep me");
  const CliRun result = run_self_test({"orvane", "--self-test", "--workspace", student.string()});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "self-test: " + student.string() +
                            " holds files the self-test did not make; give an empty or new folder\n");
  EXPECT_EQ(test_support::read_whole(student / "notes.txt"), "keep me");
  EXPECT_FALSE(fs::exists(report)) << "no report is written";
  // Shows that the refusal comes first: a run that had begun to unpack would have made the data
  // folder.
  EXPECT_FALSE(fs::exists(folders.data)) << "nothing is made";
}

TEST_F(SelfTestCli, AFailingVenvEndsTheRunAfterTwoBlocks) {
  test_support::write_resources(resources, test_support::fixture_runtime_entries(),
                                test_support::fixture_manifest("rt-v"));
  folders.environment.set("ORVANE_RESOURCES_DIR", resources.string());
  folders.environment.set("FIXTURE_VENV", "fail");
  // Does not exist yet, which is allowed: a new folder needs no marker.
  const fs::path workspace = folders.root / "scratch";

  const CliRun result = run_self_test({"orvane", "--self-test", "--workspace", workspace.string()});
  EXPECT_EQ(result.code, 1);
  // The run stops after the second block instead of printing eleven more failures for checks that
  // come after the venv.
  EXPECT_EQ(headings(result.out),
            (std::vector<std::string>{"[PASS] unpack bundled runtimes", "[FAIL] create workspace venv (offline)"}));
  const fs::path root = folders.data / "runtimes" / "rt-v";
  EXPECT_NE(result.out.find("    python 3.11.2 \u00b7 uv forwarder-1 \u00b7 node 22.24.0 \u00b7 id rt-v\n    " +
                            root.string() + " (unpack "),
            std::string::npos)
      << result.out;
  // The fake Python's own words from standard error have to reach the printed block, not merely
  // the fact that it failed.
  EXPECT_NE(result.out.find("fixture venv refused"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("1 passed, 1 failed in "), std::string::npos) << result.out;
}

TEST_F(SelfTestCli, AWholeRunPrintsThirteenBlocksInTableOrder) {
  test_support::write_resources(resources, test_support::fixture_runtime_entries(),
                                test_support::fixture_manifest("rt-w"));
  folders.environment.set("ORVANE_RESOURCES_DIR", resources.string());
  const fs::path workspace = folders.root / "scratch";
  // The marker makes the run accept this folder although it already holds files. Without it the
  // run would end as in AStudentsFolderStopsTheRunBeforeAnyCheck.
  test_support::write_text(workspace / kWorkspaceMarker, "");
  test_support::write_text(workspace / "demo" / "left-over.txt", "from an earlier run");

  const CliRun result = run_self_test({"orvane", "--self-test", "--workspace", workspace.string()});
  const auto found = headings(result.out);
  // Fatal, because the loop below uses the same index for the headings and for kCheckLabels.
  ASSERT_EQ(found.size(), kCheckLabels.size()) << result.out;
  // Counted from the headings rather than fixed in the test, then compared with the summary. With
  // 4 failures, for example, the summary must read "9 passed, 4 failed in ".
  std::size_t failed = 0;
  for (std::size_t at = 0; at < found.size(); ++at) {
    EXPECT_EQ(found[at].substr(7), kCheckLabels[at]);
    if (found[at].starts_with("[FAIL]")) ++failed;
  }
  EXPECT_EQ(found[0], "[PASS] unpack bundled runtimes");
  EXPECT_EQ(found[1], "[PASS] create workspace venv (offline)");
  EXPECT_GT(failed, 0u) << "the stand-in tools cannot pass every check";
  EXPECT_EQ(result.code, 1);
  EXPECT_NE(result.out.find(fmt::format("{} passed, {} failed in ", found.size() - failed, failed)),
            std::string::npos);
  EXPECT_NE(result.out.find("    no app found in " + workspace.string()), std::string::npos) << result.out;
  EXPECT_FALSE(fs::exists(workspace / "demo" / "left-over.txt")) << "an earlier run's workspace is emptied";
  // Emptying the workspace must leave it marked, or the next run would refuse its own folder.
  EXPECT_TRUE(fs::exists(workspace / kWorkspaceMarker));
  EXPECT_TRUE(test_support::read_whole(report).starts_with("Orvane self-test\n\n[PASS] unpack bundled runtimes ("));
}

TEST_F(SelfTestCli, AFailedChecksBlockSaysWhereTheFailureComesFrom) {
  // A runtime whose npm cannot resolve the registry's name, and no pip of
  // its own.
  auto entries = test_support::fixture_runtime_entries();
  // The fixture's npm is taken out before the new one goes in, so the archive holds one entry for
  // this path.
  std::erase_if(entries, [](const auto& entry) { return entry.path == "node/bin/npm"; });
  // This npm ignores its arguments, prints a name lookup error to standard error and exits with 1,
  // so every npm command in the run fails in the same way.
  entries.push_back({test_support::ArchiveEntry::Kind::file, "node/bin/npm",
                     "#!/bin/sh\necho 'npm error code ENOTFOUND' >&2\n"
                     "echo 'npm error network request to https://registry.example/create-vite failed, reason: "
                     "getaddrinfo ENOTFOUND registry.example' >&2\nexit 1\n",
                     0755, ""});
  test_support::write_resources(resources, entries, test_support::fixture_manifest("rt-n"));
  folders.environment.set("ORVANE_RESOURCES_DIR", resources.string());
  const fs::path workspace = folders.root / "scratch";

  const CliRun result = run_self_test({"orvane", "--self-test", "--workspace", workspace.string()});
  ASSERT_EQ(headings(result.out).size(), kCheckLabels.size()) << result.out;
  const std::string from_check_9 = "follows from check 9 \"npm create vite (vanilla)\", which failed";
  // The sentence expected in place of npm's raw output; ENOTFOUND is the code that the fake npm
  // prints.
  const std::string no_registry =
      "couldn't reach the npm registry: the host name does not resolve (ENOTFOUND)";
  struct Case {
    std::size_t check;  // numbered from 1
    // Just the leading lines are compared, since a block may go on with further output.
    std::vector<std::string> first_lines;
  };
  // Check 11 builds on 10, which builds on 9, yet its block names 9: the cause is traced back to
  // the first failure in the chain. Check 12 builds on nothing and so reports the registry itself.
  const std::vector<Case> cases = {
      {9, {no_registry}},
      {10, {from_check_9}},
      {11, {from_check_9, "no app found in " + workspace.string()}},
      {12, {no_registry}},
  };
  for (const Case& c : cases) {
    const auto lines = detail_of(result.out, kCheckLabels[c.check - 1]);
    // Must be fatal, as the loop below reads lines by index and a short block would be read past
    // its end.
    ASSERT_GE(lines.size(), c.first_lines.size()) << "check " << c.check << ":\n" << result.out;
    for (std::size_t at = 0; at < c.first_lines.size(); ++at)
      EXPECT_EQ(lines[at], c.first_lines[at]) << "check " << c.check << ":\n" << result.out;
  }
  // Index 2 is check 3, the lookup of the five tools. With pip named first, python must have
  // passed, since faults are listed in tool order. The text in the brackets is left open because
  // it depends on whether the machine has a pip of its own.
  const auto tools = detail_of(result.out, kCheckLabels[2]);
  ASSERT_FALSE(tools.empty()) << result.out;
  EXPECT_TRUE(tools[0].starts_with("not the bundled copies: pip (")) << "each tool is looked up: " << tools[0];

  const std::string report_text = test_support::read_whole(report);
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << "no escape sequence is printed:\n" << result.out;
  EXPECT_EQ(report_text.find('\x1b'), std::string::npos) << "nor written:\n" << report_text;
  EXPECT_EQ(report_text.find('\r'), std::string::npos) << report_text;
}

}  // namespace
}  // namespace orvane::selftest
