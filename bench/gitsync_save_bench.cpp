// The save of a whole activity folder against the git command line, in the
// same run: two copies of one 5,000-file tree; on one the program's save (a
// step of the folder's living repository helper orvane-git, started by an
// opening step first as the program's is long before a save: the
// fingerprint, staging and the commit, then a push that a closed loopback
// port refuses at once), on the other `git add -A && git commit -q`. Four
// saves in a row: the first, one with nothing changed (`git add -A && git
// diff --cached --quiet` on git's side), one after a file changed, one after
// 50 files changed, and one after a file changed with a fresh helper (the
// living one ended first, untimed, as an idle minute ends it: it finds the
// loose objects as an earlier helper left them); in ROUNDS rounds on fresh
// copies, the two sides taking turns to go first. Then, on the program's
// side only, a helper's start alone: an opening step with a fresh helper
// less one with the living helper it leaves. The program's data folder
// is a temporary one (ORVANE_DATA_DIR), as is each tree. Prints for each the medians and min–max of the time and
// of the CPU (the program's process and its helper, or git's processes), the
// per-round time ratios, and the machine's load before and after; asserts
// nothing. Run with GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456 to
// take glibc's heap trimming (git's per-file brk calls on virtual machines)
// out of the comparison.
//
//   gitsync_save_bench [FILES] [ROUNDS]   (default 5000 5)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

double cpu_seconds(clockid_t clock) {
  timespec now{};
  if (::clock_gettime(clock, &now) != 0) return 0;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The CPU of this process's descendants alive now (the helper, and bwrap
// above it where it starts the helper), by process id.
void descendants_cpu(pid_t parent, std::map<pid_t, double>& cpu) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", parent), error)) {
    std::ifstream children(task.path() / "children");
    for (pid_t child; children >> child;) {
      clockid_t clock;
      if (::clock_getcpuclockid(child, &clock) == 0) cpu[child] = cpu_seconds(clock);
      descendants_cpu(child, cpu);
    }
  }
}

// The program's CPU so far: this process and its living helpers.
struct ProgramCpu {
  double own;
  std::map<pid_t, double> helpers;
};

ProgramCpu program_cpu() {
  ProgramCpu now{cpu_seconds(CLOCK_PROCESS_CPUTIME_ID), {}};
  descendants_cpu(::getpid(), now.helpers);
  return now;
}

double cpu_since(const ProgramCpu& before) {
  const ProgramCpu after = program_cpu();
  double spent = after.own - before.own;
  for (const auto& [pid, cpu] : after.helpers) {
    const auto earlier = before.helpers.find(pid);
    spent += cpu - (earlier == before.helpers.end() ? 0.0 : earlier->second);
  }
  return spent;
}

double children_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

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

struct Cost {
  double seconds = 0;
  double cpu = 0;
};

orvane::gitsync::wire::Request request_for(const fs::path& folder, std::string step) {
  orvane::gitsync::wire::Request request;
  request.step = std::move(step);
  request.folder = folder;
  request.url = "http://127.0.0.1:1/unused.git";
  return request;
}

Cost open_ours(const fs::path& folder) {
  const auto start = Clock::now();
  if (auto opened = orvane::gitsync::confined::run(request_for(folder, "open")); !opened) {
    fmt::print(stderr, "open: {}\n", opened.error());
    std::exit(1);
  }
  return {seconds_since(start), 0};
}

Cost save_ours(const fs::path& folder, bool expect_commit) {
  auto request = request_for(folder, "save");
  request.message = "Save changes";
  request.mode = orvane::gitsync::SaveMode::now();
  const ProgramCpu cpu = program_cpu();
  const auto start = Clock::now();
  auto saved = orvane::gitsync::confined::run_saved(request);
  const Cost cost{seconds_since(start), cpu_since(cpu)};
  // The push is refused; the commit must have been made before it.
  if (!saved && saved.error().rfind("push", 0) != 0) fmt::print(stderr, "save: {}\n", saved.error());
  if (saved && saved->commit.has_value() != expect_commit) fmt::print(stderr, "save: the commit was not as expected\n");
  return cost;
}

Cost save_git(const fs::path& folder, bool expect_commit) {
  const double cpu = children_cpu();
  const auto start = Clock::now();
  const bool done = run_git(folder, {"add", "-A"}) &&
                    (expect_commit ? run_git(folder, {"commit", "-q", "-m", "Save changes"})
                                   : run_git(folder, {"diff", "--cached", "--quiet"}));
  if (!done) std::exit(1);
  return {seconds_since(start), children_cpu() - cpu};
}

constexpr int kCases = 5;
constexpr std::array<const char*, kCases> kCaseNames = {"first save", "nothing changed", "one file changed",
                                                        "50 files changed", "one file changed, fresh helper"};

struct Round {
  std::array<Cost, kCases> ours, theirs;
  double helper_start = 0;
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
  open_ours(ours);
  // The new trees written out first, so that neither side pays for their
  // writeback.
  ::sync();
  Round round{};
  for (int which = 0; which < kCases; ++which) {
    if (which == 2) {
      change_files(ours, 1);
      change_files(theirs, 1);
    } else if (which == 3) {
      change_files(ours, 50);
      change_files(theirs, 50);
    } else if (which == 4) {
      orvane::gitsync::confined::stop_all(std::chrono::seconds(5));
      change_files(ours, 1);
      change_files(theirs, 1);
    }
    const bool commit = which != 1;
    if (ours_first) {
      round.ours[which] = save_ours(ours, commit);
      round.theirs[which] = save_git(theirs, commit);
    } else {
      round.theirs[which] = save_git(theirs, commit);
      round.ours[which] = save_ours(ours, commit);
    }
  }
  orvane::gitsync::confined::stop_all(std::chrono::seconds(5));
  const double fresh_open = open_ours(ours).seconds;
  round.helper_start = fresh_open - open_ours(ours).seconds;
  // The round's helper ends here, not in a later round's timing.
  orvane::gitsync::confined::stop_all(std::chrono::seconds(5));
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
  // Set before any thread starts.
  auto data = orvane::files::TempDir::create("orvane-gitsync-bench-data-");
  if (!data) {
    fmt::print(stderr, "{}\n", data.error());
    return 1;
  }
  ::setenv("ORVANE_DATA_DIR", data->path().c_str(), 1);
  const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
  fmt::print("tree: {} files, {} rounds; load average before: {}\n", files, rounds, load_average());
  std::vector<Round> all;
  for (int i = 0; i < rounds; ++i) {
    all.push_back(run_round(files, i % 2 == 0));
    std::string line = fmt::format("round {}:", i + 1);
    for (int which = 0; which < kCases; ++which)
      line += fmt::format(" {} {:.3f} s vs {:.3f} s;", kCaseNames[which], all.back().ours[which].seconds,
                          all.back().theirs[which].seconds);
    fmt::print("{}\n", line);
  }
  for (int which = 0; which < kCases; ++which) {
    std::vector<double> ours, theirs, ratio, ours_cpu, theirs_cpu;
    for (const Round& round : all) {
      ours.push_back(round.ours[which].seconds);
      theirs.push_back(round.theirs[which].seconds);
      ratio.push_back(round.ours[which].seconds / round.theirs[which].seconds);
      ours_cpu.push_back(round.ours[which].cpu);
      theirs_cpu.push_back(round.theirs[which].cpu);
    }
    fmt::print("{}: gitsync {}  git {}  ratio {}{}\n  CPU: gitsync {}  git {}\n", kCaseNames[which],
               shown(spread(ours), " s"), shown(spread(theirs), " s"), shown(spread(ratio), ""),
               which == 0 ? " (goal <= 1.3)" : "", shown(spread(ours_cpu), " s"), shown(spread(theirs_cpu), " s"));
  }
  std::vector<double> fresh_ratio, starts, past_start_ratio;
  for (const Round& round : all) {
    fresh_ratio.push_back(round.ours[4].seconds / round.ours[2].seconds);
    starts.push_back(round.helper_start);
    past_start_ratio.push_back((round.ours[4].seconds - round.helper_start) / round.ours[2].seconds);
  }
  fmt::print("one file changed, a fresh helper against a living one: ratio {} (goal <= 1.1)\n",
             shown(spread(fresh_ratio), ""));
  fmt::print("a helper's start (an opening step, fresh less living): {}\n", shown(spread(starts), " s"));
  fmt::print("one file changed, a fresh helper less its start against a living one: ratio {}\n",
             shown(spread(past_start_ratio), ""));
  fmt::print("load average after: {}\n", load_average());
  return 0;
}
