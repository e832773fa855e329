// search_files against ripgrep on the same large tree and patterns, in the
// same run: `rg -uu -j1 -c` (no ignore files, hidden files searched, one
// thread, matching lines counted) is the reference. Prints both times and
// their ratio; asserts nothing.
//
//   search_bench [FILES] [ROUNDS]   (default 50000 3); prints medians and min–max
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "agent/tools/search.h"
#include "util/files.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A tree shaped like a project with its dependencies: packages of modules,
// 1 to 6 KB of JavaScript-like text each, a few lines that match.
void make_tree(const fs::path& root, int files) {
  // With 50 files to a folder and ten folders to a package, file 1234 lands in pkg0002/lib004 as
  // module034.js: 1234 / 500 is 2, 24 % 10 is 4 and 1234 % 50 is 34.
  const int per_folder = 50;
  unsigned seed = 12345;
  // The comma operator stores the new seed, then returns bits 16 to 30 of it, a value from 0 to
  // 32767. Unsigned arithmetic makes the overflow wrap, and the fixed start gives the same
  // sequence of numbers on each run, so timings of separate runs stay comparable.
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int i = 0; i < files; ++i) {
    const fs::path folder = root / fmt::format("pkg{:04}", i / (per_folder * 10)) /
                            fmt::format("lib{:03}", (i / per_folder) % 10);
    // Files are numbered in ascending order, so the first of each fifty creates the folder that
    // the next 49 rely on.
    if (i % per_folder == 0) fs::create_directories(folder);
    std::string text;
    const int lines = 30 + static_cast<int>(next() % 150);
    for (int line = 0; line < lines; ++line) {
      switch (next() % 8) {
        case 0: text += fmt::format("export function handle{}Event(event) {{\n", next()); break;
        case 1: text += fmt::format("  const value{} = compute(input, {});\n", next(), next()); break;
        case 2: text += "  if (value === undefined || value === null) return;\n"; break;
        case 3: text += fmt::format("  // TODO: remove the fallback for item {}\n", next()); break;
        case 4: text += fmt::format("  return fetch(`/api/items/${{id}}?page={}`);\n", next()); break;
        case 5: text += "}\n"; break;
        case 6: text += fmt::format("import {{ helper{} }} from './helper{}.js';\n", next(), next()); break;
        default: text += fmt::format("  const message = \"요청 {} 처리 중\";\n", next()); break;
      }
    }
    std::ofstream(folder / fmt::format("module{:03}.js", i % per_folder), std::ios::binary) << text;
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Timing {
  double seconds = 0;
  std::string detail;
};

Timing time_search(const fs::path& root, const std::string& pattern) {
  const auto start = Clock::now();
  // The clock is read again before the result is looked at, so picking out the detail below is not
  // timed.
  auto result = orvane::agent::search_files(root, pattern, ".", std::nullopt);
  Timing timing{seconds_since(start), ""};
  if (!result) {
    timing.detail = "error: " + result.error();
  } else {
    // The last line that opens with a parenthesis becomes the detail, kept from the parenthesis to
    // the end of the text; when there is none the detail stays empty.
    const auto count_line = result->rfind("\n(");
    timing.detail = count_line == std::string::npos ? "" : result->substr(count_line + 1);
  }
  return timing;
}

Timing time_ripgrep(const fs::path& root, const std::string& pattern) {
  orvane::process::Command command;
  // The `-e` makes ripgrep take the next word as the pattern even if it begins with a dash. The
  // time measured here includes starting the process and capturing its output, while search_files
  // runs inside this process.
  command.argv = {"rg", "-uu", "-j1", "-c", "--no-messages", "-e", pattern, root.string()};
  const auto start = Clock::now();
  auto output = orvane::process::run_capture(command, {.timeout = std::chrono::minutes(10)});
  Timing timing{seconds_since(start), ""};
  if (!output) {
    timing.detail = "error: " + output.error();
    return timing;
  }
  long total = 0;
  const std::string& text = output->stdout_text;
  for (std::size_t start_at = 0, end; (end = text.find('\n', start_at)) != std::string::npos; start_at = end + 1) {
    const std::string line = text.substr(start_at, end - start_at);
    // Each output line is a path, a colon and a count, so "module003.js:4" adds 4. Cutting at the
    // last colon keeps colons in the path harmless, and a line without one is parsed whole,
    // because npos + 1 wraps to 0.
    total += std::atol(line.substr(line.rfind(':') + 1).c_str());
  }
  timing.detail = fmt::format("{} matching lines", total);
  return timing;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 50000;
  auto temp = orvane::files::TempDir::create("orvane-search-bench-");
  if (!temp) {
    fmt::print(stderr, "{}\n", temp.error());
    return 1;
  }
  const fs::path root = fs::canonical(temp->path());
  const auto made = Clock::now();
  make_tree(root, files);
  fmt::print("tree: {} files under {} (made in {:.2f} s)\n", files, root.string(), seconds_since(made));

  // Each pattern can match one kind of line that make_tree writes: an escaped parenthesis, a plain
  // literal, digits between word boundaries, a case-insensitive match and multibyte text.
  const std::vector<std::string> patterns = {"fetch\\(", "TODO: remove", R"(\bhandle\d+Event\b)", "(?i)VALUE === NULL",
                                             "처리 중"};
  // At least one round is needed, since the medians and the front() and back() calls below read
  // from the vectors without checking for empty ones.
  const int kRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  // This result is thrown away. Ripgrep goes first in each round, so without this pass its first
  // timing could carry disk reads that search_files would then be spared.
  time_ripgrep(root, "warm the page cache");
  for (const std::string& pattern : patterns) {
    std::vector<double> ours, theirs;
    Timing last_ours, last_theirs;
    for (int round = 0; round < kRounds; ++round) {
      last_theirs = time_ripgrep(root, pattern);
      last_ours = time_search(root, pattern);
      theirs.push_back(last_theirs.seconds);
      ours.push_back(last_ours.seconds);
    }
    // Sorting puts the minimum first and the maximum last. With an even number of rounds the
    // median is the upper of the middle two: for 4 rounds, index 2.
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double median_ours = ours[ours.size() / 2];
    const double median_theirs = theirs[theirs.size() / 2];
    // A ratio above 1 means search_files was slower: 0.6 s against 0.3 s prints 2.00. The details
    // come from the last round alone.
    fmt::print(
        "pattern {:<24} search_files {:7.3f} s ({:.3f}–{:.3f}, {})  rg -uu -j1 {:7.3f} s ({:.3f}–{:.3f}, {})  ratio {:.2f}\n",
        "'" + pattern + "'", median_ours, ours.front(), ours.back(), last_ours.detail, median_theirs, theirs.front(),
        theirs.back(), last_theirs.detail, median_ours / median_theirs);
  }
  return 0;
}
