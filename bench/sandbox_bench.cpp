// What starting a student command in its sandbox costs against starting it
// through the Landlock helper alone, as the agent's run_command starts it:
// `true` and `node -e 0` (the node found on PATH, or the runtimes' when
// ORVANE_RUNTIMES names them), in a scratch activity folder; and what the
// watch costs in the sandbox, against `true` in a sandbox without it (bwrap's
// own first process, orvane-confine running the command in its place). Each
// round runs the five in turn, in another order each round; prints the
// medians, min–max and the differences of the medians. A program to run by
// hand, never a test:
//   build/sandbox_bench [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/sandbox.h"
#include "runtime/student_shell.h"
#include "util/files.h"
#include "util/process.h"
#include "timed_rounds.h"

namespace {

using namespace orvane;
namespace fs = std::filesystem;

struct Variant {
  std::string name;
  runtime::SandboxSupport support;
  std::string line;
  bool without_watch = false;
  std::vector<double> milliseconds{};
};

// The command without its watch: no --as-pid-1 for bwrap, no
// --end-with-parent for orvane-confine.
void drop_watch(process::Command& command) {
  std::erase_if(command.argv, [](const std::string& word) { return word == "--as-pid-1" || word == "--end-with-parent"; });
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 41;
  const bench::Scratch scratch = bench::scratch_activity("orvane-sandbox-bench-");
  const fs::path& folder = scratch.folder;
  const fs::path root = std::getenv("ORVANE_RUNTIMES") ? std::getenv("ORVANE_RUNTIMES") : "/nonexistent-runtimes";

  const runtime::SandboxSupport sandbox = runtime::find_sandbox();
  if (sandbox.form != runtime::SandboxForm::namespaces) {
    std::fprintf(stderr, "no sandbox here: %s\n", sandbox.reason.c_str());
    return 1;
  }
  const runtime::SandboxSupport helper_alone{.form = runtime::SandboxForm::landlock, .bwrap = {}, .reason = {}};
  std::vector<Variant> variants = {
      {"true, sandbox", sandbox, "true"},
      {"true, helper alone", helper_alone, "true"},
      {"node -e 0, sandbox", sandbox, "node -e 0"},
      {"node -e 0, helper alone", helper_alone, "node -e 0"},
      {"true, sandbox, no watch", sandbox, "true", true},
  };
  bench::run_rounds(variants, rounds, [&](Variant& variant) {
    process::Command command = runtime::student_shell(variant.line, folder, root, variant.support);
    if (variant.without_watch) drop_watch(command);
    variant.milliseconds.push_back(bench::time_command(variant.name, command));
  });
  for (const Variant& variant : variants) {
    const auto [low, high] = std::minmax_element(variant.milliseconds.begin(), variant.milliseconds.end());
    std::printf("%-26s median %7.2f ms  (min %.2f, max %.2f)\n", variant.name.c_str(), bench::median(variant.milliseconds),
                *low, *high);
  }
  std::printf("sandbox's cost: true %+.2f ms, node -e 0 %+.2f ms (%d rounds)\n",
              bench::median(variants[0].milliseconds) - bench::median(variants[1].milliseconds),
              bench::median(variants[2].milliseconds) - bench::median(variants[3].milliseconds), rounds);
  std::printf("the watch's cost in the sandbox: true %+.2f ms (without it: %+.2f ms over the helper alone)\n",
              bench::median(variants[0].milliseconds) - bench::median(variants[4].milliseconds),
              bench::median(variants[4].milliseconds) - bench::median(variants[1].milliseconds));
  double load[1] = {};
  if (::getloadavg(load, 1) == 1) std::printf("load %.2f\n", load[0]);
  return 0;
}
