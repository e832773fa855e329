#include "selftest/selftest.h"

#include <cstdio>

#include <fmt/format.h>

#include "selftest/starter_check.h"
#include "preview/self_test.h"
#include "runtime/paths.h"
#include "runtime/runtimes.h"
#include "runtime/student_env.h"
#include "runtime/venv.h"
#include "selftest/checks.h"
#include "selftest/command.h"
#include "selftest/pty_probe.h"
#include "selftest/report.h"
#include "selftest/workspace.h"

namespace orvane::selftest {

namespace {

// Runs `check`, timed, and records what it found under `label`.
template <typename Check>
void timed(std::vector<CheckResult>& results, const std::string& label, Check&& check) {
  const auto start = Clock::now();
  const Verdict verdict = check();
  record_result(results, label, verdict.passed, seconds_since(start), verdict.detail);
}

}  // namespace

int run_cli(const std::vector<std::string>& arguments) {
  const auto start = Clock::now();
  std::vector<CheckResult> results;

  const WorkspaceChoice choice = choose_workspace(arguments);
  if (auto reset = reset_workspace(choice); !reset) {
    std::fputs((reset.error() + "\n").c_str(), stderr);
    return 1;
  }
  const std::filesystem::path& workspace = choice.path;

  auto check_start = Clock::now();
  auto runtimes = runtime::ensure_runtimes(std::nullopt);
  if (!runtimes) {
    record_result(results, kCheckLabels[0], false, seconds_since(check_start), runtimes.error());
    return finish(results, start);
  }
  const std::filesystem::path& root = runtimes->root;
  const runtime::Manifest& manifest = runtimes->manifest;
  record_result(results, kCheckLabels[0], true, seconds_since(check_start),
                fmt::format("python {} \u00b7 uv {} \u00b7 node {} \u00b7 id {}\n{} (unpack {:.1f}s)", manifest.python,
                            manifest.uv, manifest.node, manifest.id, runtime::display(root),
                            runtimes->unpack_seconds));

  check_start = Clock::now();
  if (auto made = runtime::ensure_workspace(root, workspace); !made) {
    record_result(results, kCheckLabels[1], false, seconds_since(check_start), made.error());
    return finish(results, start);
  }
  record_result(results, kCheckLabels[1], true, seconds_since(check_start), runtime::display(workspace));

  const process::Environment student = runtime::student_env(root, workspace, /*inherit_path=*/false);
  for (const CommandCheck& check : command_checks(runtime::display(root), runtime::display(workspace / ".venv"))) {
    check_start = Clock::now();
    const CommandOutcome outcome = run_command(check.command_line, workspace, student, check.limit);
    const bool passed = outcome.success && check.passes(outcome.output);
    record_result(results, check.label, passed, seconds_since(check_start), tail(outcome.output, 6));
  }

  timed(results, kCheckLabels[10], [&] { return preview::self_test(workspace); });
  timed(results, kCheckLabels[11], [&] { return devserver::self_test(root, workspace / "starter-app"); });
  timed(results, kCheckLabels[12], [&] { return pty_probe(root, workspace); });
  return finish(results, start);
}

}  // namespace orvane::selftest
