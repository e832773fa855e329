// The save of a whole activity folder against the git command line, in the
// same run: two copies of one 5,000-file tree; on one the program's save (a
// run of the repository helper orvane-git: its start, the opening, the
// fingerprint, staging and the commit, then a push that a closed loopback
// port refuses at once), on the other `git add -A && git commit -q`. First save, then a re-save after 50 files
// changed, in ROUNDS rounds on fresh copies, the two sides taking turns to go
// first. Prints the medians, min–max and the per-round ratios, with the
// machine's load before and after; asserts nothing. Run with
// GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456 to take glibc's heap
// trimming (git's per-file brk calls on virtual machines) out of the comparison.
//
//   gitsync_save_bench [FILES] [ROUNDS]   (default 5000 5)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "gitsync/confined.h"
#include "gitsync/gitsync.h"
#include "util/files.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A project-shaped tree: folders of 50 source files of 1 to 6 KB.
void make_tree(const fs::path& root, int files) {
  unsigned seed = 4242;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int i = 0; i < files; ++i) {
    const fs::path folder = root / fmt::format("src{:02}", i / 500) / fmt::format("part{:02}", (i / 50) % 10);
    if (i % 50 == 0) fs::create_directories(folder);
    std::string text;
    const int lines = 30 + static_cast<int>(next() % 150);
    for (int line = 0; line < lines; ++line)
      text += fmt::format("export const value{} = compute({}, \"{}\");\n", next(), next(), next());
    std::ofstream(folder / fmt::format("module{:02}.ts", i % 50), std::ios::binary) << text;
  }
}

void change_files(const fs::path& root, int count) {
  for (int i = 0; i < count; ++i) {
    const int file = i * 97 % 5000;
    const fs::path path = root / fmt::format("src{:02}", file / 500) / fmt::format("part{:02}", (file / 50) % 10) /
                          fmt::format("module{:02}.ts", file % 50);
    std::ofstream(path, std::ios::app) << "// changed\n";
  }
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool run_git(const fs::path& folder, std::vector<std::string> words) {
  orvane::process::Command command;
  // libgit2 does not sync files to disk by default; neither does git here.
  command.argv = {"git", "-c", "user.name=Bench", "-c", "user.email=bench@localhost", "-c", "core.fsync=none"};
  command.argv.insert(command.argv.end(), words.begin(), words.end());
  command.cwd = folder.string();
  auto output = orvane::process::run_capture(command);
  if (!output || !output->status.success()) {
    fmt::print(stderr, "git {}: {}\n", words.front(), output ? output->stderr_text : output.error());
    return false;
  }
  return true;
}

double time_ours(const fs::path& folder) {
  // Opened once first, as the program's repository has been long before a
  // save; the save itself runs where the program runs it: in the repository
  // helper, which starts, opens and saves.
  orvane::gitsync::wire::Request request;
  request.step = "open";
  request.folder = folder;
  request.url = "http://127.0.0.1:1/unused.git";
  if (auto opened = orvane::gitsync::confined::run(request); !opened) {
    fmt::print(stderr, "open: {}\n", opened.error());
    std::exit(1);
  }
  request.step = "save";
  request.message = "Save changes";
  request.mode = orvane::gitsync::SaveMode::now();
  const auto start = Clock::now();
  auto saved = orvane::gitsync::confined::run_saved(request);
  const double seconds = seconds_since(start);
  // The push is refused; the commit must have been made before it.
  if (!saved && saved.error().rfind("push", 0) != 0) fmt::print(stderr, "save: {}\n", saved.error());
  if (!orvane::gitsync::confined::folder_head(folder)) fmt::print(stderr, "save: no commit was made\n");
  return seconds;
}

double time_git(const fs::path& folder) {
  const auto start = Clock::now();
  if (!run_git(folder, {"add", "-A"}) || !run_git(folder, {"commit", "-q", "-m", "Save changes"})) std::exit(1);
  return seconds_since(start);
}

struct Round {
  double first_ours, first_theirs, again_ours, again_theirs;
};

Round run_round(int files, bool ours_first) {
  auto temp = orvane::files::TempDir::create("orvane-gitsync-bench-");
  if (!temp) {
    fmt::print(stderr, "{}\n", temp.error());
    std::exit(1);
  }
  const fs::path ours = fs::canonical(temp->path()) / "ours";
  const fs::path theirs = fs::canonical(temp->path()) / "theirs";
  make_tree(ours, files);
  fs::copy(ours, theirs, fs::copy_options::recursive);
  run_git(theirs, {"init", "-q", "-b", "main"});
  // The same ignore rules on both sides.
  std::ofstream(theirs / ".gitignore") << orvane::gitsync::ignore_text;
  // The new trees written out first, so that neither side pays for their
  // writeback.
  ::sync();
  Round round{};
  const auto both = [&](double& mine, double& git) {
    if (ours_first) {
      mine = time_ours(ours);
      git = time_git(theirs);
    } else {
      git = time_git(theirs);
      mine = time_ours(ours);
    }
  };
  both(round.first_ours, round.first_theirs);
  change_files(ours, 50);
  change_files(theirs, 50);
  both(round.again_ours, round.again_theirs);
  return round;
}

struct Spread {
  double median, low, high;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

std::string shown(const Spread& s, const char* unit) {
  return fmt::format("{:.3f}{} ({:.3f}–{:.3f})", s.median, unit, s.low, s.high);
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
  fmt::print("tree: {} files, {} rounds; load average before: {}\n", files, rounds, load_average());
  std::vector<double> first_ours, first_theirs, first_ratio, again_ours, again_theirs, again_ratio;
  for (int i = 0; i < rounds; ++i) {
    const Round round = run_round(files, i % 2 == 0);
    first_ours.push_back(round.first_ours);
    first_theirs.push_back(round.first_theirs);
    first_ratio.push_back(round.first_ours / round.first_theirs);
    again_ours.push_back(round.again_ours);
    again_theirs.push_back(round.again_theirs);
    again_ratio.push_back(round.again_ours / round.again_theirs);
    fmt::print("round {}: first save {:.3f} s vs {:.3f} s, re-save {:.3f} s vs {:.3f} s\n", i + 1, round.first_ours,
               round.first_theirs, round.again_ours, round.again_theirs);
  }
  fmt::print("first save: gitsync {}  git add -A && git commit {}  ratio {} (goal <= 1.3)\n",
             shown(spread(first_ours), " s"), shown(spread(first_theirs), " s"), shown(spread(first_ratio), ""));
  fmt::print("re-save after 50 changed files: gitsync {}  git {}  ratio {}\n", shown(spread(again_ours), " s"),
             shown(spread(again_theirs), " s"), shown(spread(again_ratio), ""));
  fmt::print("load average after: {}\n", load_average());
  return 0;
}
