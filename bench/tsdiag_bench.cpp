// The TypeScript report of one file from a warm language server against the
// first report of a cold one, and against `tsc --noEmit` on the same project
// in the same run. Prints the times and both ratios; asserts nothing.
//
//   tsdiag_bench [TYPESCRIPT-FOLDER] [ROUNDS]
//
// TYPESCRIPT-FOLDER holds node_modules/typescript (default: the cache the
// tsdiag tests install into the build folder).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/core.h>

#include "runtime/student_shell.h"
#include "tsdiag/errors.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path typescript = argc > 1 ? fs::path(argv[1]) : fs::path(ORVANE_BINARY_DIR) / "tsdiag-typescript";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (!fs::is_regular_file(typescript / "node_modules" / "typescript" / "lib" / "tsserver.js")) {
    std::fprintf(stderr, "no TypeScript package in %s (run ctest -L tsdiag once, or name a folder)\n",
                 typescript.c_str());
    return 1;
  }
  const fs::path root = fs::temp_directory_path() / fmt::format("orvane-tsdiag-bench-{}", ::getpid());
  const fs::path project = root / "project";
  fs::remove_all(root);
  fs::create_directories(project);
  fs::copy(fs::path(ORVANE_SOURCE_DIR) / "tests" / "unit" / "tsdiag" / "fixture", project, fs::copy_options::recursive);
  fs::create_directory_symlink(fs::canonical(typescript / "node_modules"), project / "node_modules");
  const fs::path runtimes = root / "runtimes";
  const fs::path file = project / "src" / "many.ts";

  auto start = Clock::now();
  const auto first = orvane::tsdiag::errors_in(project, runtimes, {file});
  const double cold = seconds_since(start);

  double warm = 0;
  for (int round = 0; round < rounds; ++round) {
    fs::last_write_time(file, fs::file_time_type::clock::now());
    start = Clock::now();
    (void)orvane::tsdiag::errors_in(project, runtimes, {file});
    warm += seconds_since(start);
  }
  warm /= rounds;

  double compiler = 0;
  for (int round = 0; round < rounds; ++round) {
    auto command = orvane::runtime::student_shell("node node_modules/typescript/bin/tsc --noEmit --pretty false", project, runtimes);
    start = Clock::now();
    (void)orvane::process::run_capture(command);
    compiler += seconds_since(start);
  }
  compiler /= rounds;

  fmt::print("report found: {}\n", first.has_value());
  fmt::print("cold first report:   {:.3f} s\n", cold);
  fmt::print("warm report (mean):  {:.3f} s over {} rounds\n", warm, rounds);
  fmt::print("tsc --noEmit (mean): {:.3f} s\n", compiler);
  fmt::print("warm / cold: {:.3f}\n", warm / cold);
  fmt::print("warm / tsc:  {:.3f}\n", warm / compiler);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
