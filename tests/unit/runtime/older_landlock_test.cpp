// Student commands on a kernel whose Landlock refuses every move of a file
// between folders (ABI 1, Linux 5.13 to 5.18), made here by lowering the ABI
// the program sees (ORVANE_LANDLOCK_ABI=1): its rulesets then handle only
// ABI 1's rights and the kernel applies ABI 1's rule. Installs, builds,
// commits and venvs all move files between folders, so commands run without
// Landlock there: in their sandbox, or unconfined where there is none. Each
// case runs real commands in both.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "support/environment.h"
#include "util/landlock.h"
#include "util/process.h"

namespace orvane::older_landlock_test {
namespace {

namespace fs = std::filesystem;
using runtime::SandboxForm;
using runtime::SandboxSupport;

const fs::path kNoRuntime = "/tmp/orvane-no-runtime";

// True when `program` is found on PATH.
bool on_path(const std::string& program) {
  const char* path = ::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(':'), rest.size());
    const std::string_view folder = rest.substr(0, end);
    if (!folder.empty() && ::access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

struct OlderLandlockCommands : ::testing::Test {
  test_support::TempActivity activity;  // workspace/project/a1
  fs::path home = activity.root() / "home";

  void SetUp() override {
    if (landlock::abi_version() == 0) GTEST_SKIP() << "this kernel offers no Landlock to lower";
    fs::create_directories(home);
    fs::create_directories(activity.root() / "tmp");
    activity.env.environment.set("HOME", home.string());
    activity.env.environment.unset("XDG_CONFIG_HOME");
    activity.env.environment.set("TMPDIR", (activity.root() / "tmp").string());
    activity.env.environment.set("ORVANE_LANDLOCK_ABI", "1");
  }
};

TEST_F(OlderLandlockCommands, MoveFilesBetweenFoldersInEitherForm) {
  struct Form {
    const char* name;
    std::optional<SandboxSupport> support;
  };
  std::vector<Form> forms;
  if (runtime::sandbox_support().form == SandboxForm::namespaces) {
    forms.push_back({"the sandbox", runtime::sandbox_support()});
    EXPECT_NE(runtime::sandbox_log_line(runtime::sandbox_support()).find("without Landlock: this kernel's (ABI 1)"),
              std::string::npos)
        << runtime::sandbox_log_line(runtime::sandbox_support());
  }
  {
    test_support::ScopedEnvironment no_bwrap;
    no_bwrap.set("ORVANE_BWRAP", (activity.root() / "no-bwrap").string());
    SandboxSupport alone = runtime::find_sandbox();
    EXPECT_EQ(alone.form, SandboxForm::none);
    EXPECT_NE(runtime::sandbox_log_line(alone).find("unconfined: this kernel's Landlock (ABI 1)"), std::string::npos)
        << runtime::sandbox_log_line(alone);
    forms.push_back({"no sandbox", std::move(alone)});
  }

  struct Case {
    const char* name;
    std::string line;
    std::string said;  // the last line printed
  };
  std::vector<Case> cases = {
      {"a file, a link and a folder moved between folders",
       "mkdir -p a b staging/pkg && echo x > a/f && mv a/f b/f && ln b/f a/g && echo y > staging/pkg/i && "
       "mv staging/pkg b/pkg && cat b/pkg/i a/g",
       "y\nx"},
      {"a git commit",
       "git init -q repo && cd repo && echo x > f && git add f && "
       "git -c user.name=Kim -c user.email=kim@school.example commit -q -m one && git cat-file -t HEAD",
       "commit"},
      {"python3 -m venv", "python3 -m venv venv && venv/bin/python -c 'import sys; print(sys.prefix != sys.base_prefix)'",
       "True"},
  };
  // npm's installs move each package from where it unpacks it: a package of
  // the folder's own, installed from its lockfile with no registry.
  if (on_path("npm")) {
    cases.push_back({"npm ci",
                     "mkdir -p pkg/package && echo '{\"name\":\"tiny\",\"version\":\"1.0.0\"}' > pkg/package/package.json "
                     "&& echo 'module.exports = 1;' > pkg/package/index.js && tar czf tiny-1.0.0.tgz -C pkg package "
                     "&& echo '{\"name\":\"app\",\"version\":\"1.0.0\",\"dependencies\":{\"tiny\":\"file:tiny-1.0.0.tgz\"}}'"
                     " > package.json && npm install --offline --no-audit --no-fund --loglevel=error >/dev/null "
                     "&& rm -rf node_modules && npm ci --offline --no-audit --no-fund --loglevel=error >/dev/null "
                     "&& cat node_modules/tiny/index.js",
                     "module.exports = 1;"});
  }
  int round = 0;
  for (const Form& form : forms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(form.name) + ": " + c.name);
      // Each case in a folder of its own below the activity.
      const fs::path folder = activity.folder() / ("case" + std::to_string(round++));
      fs::create_directories(folder);
      auto output = process::run_capture(runtime::student_shell("cd " + folder.string() + " && " + c.line,
                                                                activity.folder(), kNoRuntime, *form.support),
                                         {.timeout = std::chrono::minutes(3)});
      ASSERT_TRUE(output) << output.error();
      EXPECT_TRUE(output->status.success()) << output->status.describe() << ": " << output->stderr_text;
      std::string said = output->stdout_text;
      while (!said.empty() && said.back() == '\n') said.pop_back();
      EXPECT_EQ(said, c.said) << output->stderr_text;
    }
  }
}

}  // namespace
}  // namespace orvane::older_landlock_test
