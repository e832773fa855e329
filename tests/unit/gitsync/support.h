// Helpers of the repository tests: a temporary workspace (set as
// ORVANE_DATA_DIR and ORVANE_WORKSPACE) with one activity folder, the git
// command line for making and inspecting repositories, sparse files of exact
// sizes, and the fingerprint as Python computes it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/files.h"
#include "support/python_hash.h"
#include "runtime/sandbox.h"
#include "util/json.h"
#include "util/process.h"

namespace orvane::gitsync_test {

namespace fs = std::filesystem;

// The workspace is Orvane/workspace below the root, as on a student's
// computer, where the backups folder sits beside it; the activity is p1/a1.
class Workspace : public test_support::TempActivity {
 public:
  Workspace() : TempActivity("p1/a1", "Orvane/workspace") {}
};

using test_support::read_whole;

// A form of confinement the student's commands run in.
struct Form {
  std::string name;
  bool landlock_alone;
};
inline void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }
inline const Form kForms[] = {{"the sandbox", false}, {"Landlock alone", true}};
inline std::string form_name(const ::testing::TestParamInfo<Form>& info) {
  return info.param.landlock_alone ? "LandlockAlone" : "Sandbox";
}

// Confines the commands of this process and of the orvane-cmd it starts in
// `form`; nullopt when this computer cannot run it.
inline std::optional<runtime::SandboxSupport> use_form(const Form& form, test_support::ScopedEnvironment& environment,
                                                       const fs::path& no_bwrap) {
  if (!form.landlock_alone) {
    if (runtime::sandbox_support().form != runtime::SandboxForm::namespaces) return std::nullopt;
    return runtime::sandbox_support();
  }
  environment.set("ORVANE_BWRAP", no_bwrap.string());
  runtime::SandboxSupport alone = runtime::find_sandbox();
  if (alone.form != runtime::SandboxForm::landlock) return std::nullopt;
  return alone;
}

// A file of exactly `size` bytes that takes no disk space.
inline void sparse_file(const fs::path& file, off_t size) {
  fs::create_directories(file.parent_path());
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// Runs the git command line in `folder`; answers standard output without its
// last line feed. A failure fails the test unless `may_fail`.
inline std::string git(const fs::path& folder, std::vector<std::string> words, bool may_fail = false) {
  process::Command command;
  command.argv = {"git", "-c", "user.name=Tester", "-c", "user.email=tester@example.com", "-c",
                  "init.defaultBranch=main"};
  command.argv.insert(command.argv.end(), words.begin(), words.end());
  command.cwd = folder.string();
  auto environment = process::current_environment();
  environment.push_back({"GIT_CONFIG_NOSYSTEM", "1"});
  environment.push_back({"GIT_TERMINAL_PROMPT", "0"});
  command.env = environment;
  auto output = process::run_capture(command, {.timeout = std::chrono::minutes(2)});
  EXPECT_TRUE(output) << output.error();
  if (!output) return {};
  if (!may_fail) {
    if (!output->status.success()) ADD_FAILURE() << "git " << words.front() << ": " << output->stderr_text;
  }
  std::string text = output->stdout_text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The fingerprint of save_in as Python 3.11 computes it: the stream of each
// (path, status flags) entry in status order, with the lstat size and the
// modification time in nanoseconds when the path exists, hashed by hash()
// under PYTHONHASHSEED=0 and taken modulo 2^64.
inline std::string python_fingerprint(const fs::path& work_tree, const json& entries) {
  static constexpr const char* program = R"(
import json, os, sys
root, entries = sys.argv[1], json.loads(sys.argv[2])
stream = bytearray()
for path, status in entries:
    stream += path.encode() + b"\xff" + status.to_bytes(4, "little")
    try:
        info = os.lstat(os.path.join(root, path))
    except FileNotFoundError:
        continue
    stream += info.st_size.to_bytes(8, "little")
    stream += (1).to_bytes(8, "little") + info.st_mtime_ns.to_bytes(16, "little")
print(hash(bytes(stream)) % 2**64)
)";
  const auto lines = test_support::run_python_hashseed0(program, {work_tree.string(), dump_json(entries)});
  return lines.size() == 1 ? lines[0] : std::string();
}

// A git of the student's working in `folder` (waiting on its input), as a
// `git commit` waits in its editor.
inline process::Child student_git(const fs::path& folder) {
  process::Command command;
  command.argv = {"git", "cat-file", "--batch"};
  command.cwd = folder.string();
  command.stdin_mode = process::Stdio::pipe;
  auto child = process::spawn(command);
  EXPECT_TRUE(child) << child.error();
  // Started once its working folder is the folder.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code error;
  while (child && std::chrono::steady_clock::now() < deadline &&
         fs::read_symlink("/proc/" + std::to_string(child->pid()) + "/cwd", error) != fs::canonical(folder))
    ::usleep(10'000);
  return child ? std::move(*child) : process::Child();
}

}  // namespace orvane::gitsync_test
