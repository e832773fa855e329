// Whether list_files and apply_patch take time in proportion to their size:
// each is timed at a size and at twice that size, and the ratio of the two
// medians printed (about 2 when linear, about 4 when quadratic). Asserts
// nothing.
//
//   linear_bench [ENTRIES] [FILES] [ROUNDS]   (default 10000 200 7)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "agent/tools/list.h"
#include "agent/tools/patch.h"
#include "util/files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Spread {
  double median = 0, least = 0, most = 0;
};

Spread spread(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front(), times.back()};
}

// An activity folder of `entries` files, 100 to a folder.
fs::path tree_of(const fs::path& root, int entries) {
  const fs::path activity = root / fmt::format("list-{}", entries);
  for (int i = 0; i < entries; ++i) {
    const fs::path folder = activity / fmt::format("folder{:04}", i / 100);
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream(folder / fmt::format("file{:03}.js", i % 100)) << "x\n";
  }
  return activity;
}

Spread time_list(const fs::path& activity, int rounds) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    auto listed = orvane::agent::list_files(activity, ".");
    times.push_back(seconds_since(start));
    if (!listed) fmt::print(stderr, "list_files: {}\n", listed.error());
  }
  return spread(times);
}

// A patch that changes one line in each of `files` files and adds as many
// new ones, applied to a fresh copy of the files each round with a fresh
// undo snapshot.
Spread time_patch(const fs::path& root, int files, int rounds) {
  std::string patch = "*** Begin Patch\n";
  for (int i = 0; i < files; ++i) {
    patch += fmt::format("*** Update File: src/m{:04}.js\n@@\n line one\n-line two\n+line 2\n", i);
    patch += fmt::format("*** Add File: added/n{:04}.js\n+export const n = {};\n", i, i);
  }
  patch += "*** End Patch\n";
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    const fs::path activity = root / fmt::format("patch-{}-{}", files, round);
    fs::create_directories(activity / "src");
    for (int i = 0; i < files; ++i) {
      std::ofstream(activity / "src" / fmt::format("m{:04}.js", i)) << "line one\nline two\nline three\n";
    }
    const fs::path snapshot = activity / ".orvane" / "undo" / "1";
    const auto start = Clock::now();
    auto applied = orvane::agent::apply_patch(activity, patch, snapshot);
    times.push_back(seconds_since(start));
    if (!applied) fmt::print(stderr, "apply_patch: {}\n", applied.error());
  }
  return spread(times);
}

void report(const char* what, int size, const Spread& once, const Spread& twice) {
  fmt::print("{:<12} {:>6}: {:8.2f} ms ({:.2f}–{:.2f})   {:>6}: {:8.2f} ms ({:.2f}–{:.2f})   ratio {:.2f}\n", what,
             size, once.median * 1e3, once.least * 1e3, once.most * 1e3, size * 2, twice.median * 1e3,
             twice.least * 1e3, twice.most * 1e3, twice.median / once.median);
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int files = argc > 2 ? std::atoi(argv[2]) : 200;
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
  auto temp = orvane::files::TempDir::create("orvane-linear-bench-");
  if (!temp) {
    fmt::print(stderr, "{}\n", temp.error());
    return 1;
  }
  const fs::path root = fs::canonical(temp->path());
  // The tools refuse folders outside the workspace.
  ::setenv("ORVANE_WORKSPACE", root.c_str(), 1);

  const fs::path small = tree_of(root, entries);
  const fs::path large = tree_of(root, entries * 2);
  time_list(small, 1);  // warms the caches
  report("list_files", entries, time_list(small, rounds), time_list(large, rounds));
  const Spread patch_once = time_patch(root, files, rounds);
  const Spread patch_twice = time_patch(root, files * 2, rounds);
  report("apply_patch", files, patch_once, patch_twice);
  return 0;
}
