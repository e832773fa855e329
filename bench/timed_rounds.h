// What the benchmarks of student commands share: a scratch activity,
// timing one command, and rounds of variants, each round in another order,
// with a first round that only warms the caches.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "util/files.h"
#include "util/process.h"

namespace orvane::bench {

// A scratch folder (`prefix`…) holding the program's data folder and a
// workspace, both set in this process's environment (before any thread
// starts), and an activity folder made in the workspace. A failure ends the
// benchmark.
struct Scratch {
  files::TempDir dir;
  std::filesystem::path folder;
};
inline Scratch scratch_activity(const char* prefix) {
  auto made = files::TempDir::create(prefix);
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    std::exit(1);
  }
  Scratch scratch{std::move(*made), {}};
  scratch.folder = scratch.dir.path() / "workspace" / "p" / "a";
  std::filesystem::create_directories(scratch.folder);
  ::setenv("ORVANE_DATA_DIR", (scratch.dir.path() / "data").c_str(), 1);
  ::setenv("ORVANE_WORKSPACE", (scratch.dir.path() / "workspace").c_str(), 1);
  return scratch;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The milliseconds `command` took; a failure ends the benchmark, naming `name`.
inline double time_command(const std::string& name, const process::Command& command) {
  const auto start = std::chrono::steady_clock::now();
  auto output = process::run_capture(command);
  const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!output || !output->status.success()) {
    std::fprintf(stderr, "%s failed: %s\n", name.c_str(), output ? output->stderr_text.c_str() : output.error().c_str());
    std::exit(1);
  }
  return elapsed;
}

// Runs `run` on every variant (each with its own `milliseconds`) once
// uncounted, then `rounds` times, rotating and reversing the order.
template <typename Variant, typename Run>
void run_rounds(std::vector<Variant>& variants, int rounds, Run run) {
  for (Variant& variant : variants) run(variant);
  for (Variant& variant : variants) variant.milliseconds.clear();
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::size_t> order(variants.size());
    std::iota(order.begin(), order.end(), 0);
    std::rotate(order.begin(), order.begin() + round % order.size(), order.end());
    if (round % 2) std::reverse(order.begin(), order.end());
    for (std::size_t at : order) run(variants[at]);
  }
}

}  // namespace orvane::bench
