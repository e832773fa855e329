/*
 * Runs the self-test from start to end and collects its results in one list. The workspace, the
 * runtimes and the venv come first, and a failure there returns early because the later checks
 * need all three. The command checks follow, sharing one student environment, and then three
 * larger checks run through timed. Once the workspace is accepted, each way out goes through
 * finish, which writes the report and gives the exit status.
 */
#include "selftest/selftest.h"

#include <cstdio>

#include <fmt/format.h>

#include "runtime/paths.h"
#include "runtime/runtimes.h"
#include "runtime/student_env.h"
#include "runtime/venv.h"
#include "selftest/checks.h"
#include "selftest/command.h"
#include "selftest/explain.h"
#include "selftest/preview_check.h"
#include "selftest/pty_probe.h"
#include "selftest/report.h"
#include "selftest/starter_check.h"
#include "selftest/workspace.h"

namespace orvane::selftest {

namespace {

// Runs the check at `index` of the table, timed, and records what it found.
template <typename Check>
void timed(std::vector<CheckResult>& results, std::size_t index, Check&& check) {
  const auto start = Clock::now();
  const Verdict verdict = check();
  // The results so far are handed over as well, so this must run before record_result adds the
  // current one.
  std::string detail = explained(results, index, verdict.passed, verdict.detail, {}, verdict.detail);
  record_result(results, kCheckLabels[index], verdict.passed, seconds_since(start), std::move(detail));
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
  // These references point into `runtimes`, which must stay alive and unmoved until the run ends.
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
    // Exit status and output must both be right; a check's own fault text is asked for only when
    // it failed and has such a function.
    const bool passed = outcome.success && check.passes(outcome.output);
    const std::string fault = !passed && check.fault ? check.fault(outcome.output) : std::string();
    // The size of `results` is the place of the check about to be recorded: two are in already, so
    // the first command check gets 2.
    std::string detail =
        explained(results, results.size(), passed, outcome.output, fault, tail(plain_text(outcome.output), 6));
    record_result(results, check.label, passed, seconds_since(check_start), std::move(detail));
  }

  // Fixed places in kCheckLabels. They agree with the order of recording only while command_checks
  // gives eight entries (2 + 8 = 10), so a change there must be matched here.
  timed(results, 10, [&] { return preview_check(workspace); });
  timed(results, 11, [&] { return starter_check(root, workspace / "starter-app"); });
  timed(results, 12, [&] { return pty_probe(root, workspace); });
  return finish(results, start);
}

}  // namespace orvane::selftest
