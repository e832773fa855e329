// The save of a whole activity folder against the git command line, in the
// same run: two copies of one 5,000-file tree; on one the fingerprint and
// gitsync::commit_all (what save_in(Now) does before pushing), on the other
// `git add -A && git commit -q`. First save, then a re-save after 50 files
// changed. Prints both times and their ratio; asserts nothing.
//
//   gitsync_save_bench [FILES]   (default 5000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/core.h>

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
  auto repository = orvane::gitsync::open(folder, "http://127.0.0.1:1/unused.git");
  if (!repository) {
    fmt::print(stderr, "open: {}\n", repository.error());
    std::exit(1);
  }
  const auto start = Clock::now();
  // Measuring only (no push can start: main moves only in commit_all below).
  auto measured = orvane::gitsync::save_in(repository->get(), {}, {}, "Save changes", orvane::gitsync::SaveMode::never());
  auto committed = orvane::gitsync::commit_all(repository->get(), {}, "Save changes");
  const double seconds = seconds_since(start);
  if (!committed) fmt::print(stderr, "commit_all: {}\n", committed.error());
  if (!measured && measured.error().rfind("push", 0) != 0) fmt::print(stderr, "save_in: {}\n", measured.error());
  return seconds;
}

double time_git(const fs::path& folder) {
  const auto start = Clock::now();
  if (!run_git(folder, {"add", "-A"}) || !run_git(folder, {"commit", "-q", "-m", "Save changes"})) std::exit(1);
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
  auto temp = orvane::files::TempDir::create("orvane-gitsync-bench-");
  if (!temp) {
    fmt::print(stderr, "{}\n", temp.error());
    return 1;
  }
  const fs::path ours = fs::canonical(temp->path()) / "ours";
  const fs::path theirs = fs::canonical(temp->path()) / "theirs";
  make_tree(ours, files);
  fs::copy(ours, theirs, fs::copy_options::recursive);
  run_git(theirs, {"init", "-q", "-b", "main"});
  // The same ignore rules on both sides.
  std::ofstream(theirs / ".gitignore") << orvane::gitsync::ignore_text;
  fmt::print("tree: {} files in two copies under {}\n", files, temp->path().string());

  const double first_theirs = time_git(theirs);
  const double first_ours = time_ours(ours);
  fmt::print("first save: gitsync {:.3f} s  git add -A && git commit {:.3f} s  ratio {:.2f} (goal <= 1.3)\n",
             first_ours, first_theirs, first_ours / first_theirs);

  change_files(ours, 50);
  change_files(theirs, 50);
  const double again_theirs = time_git(theirs);
  const double again_ours = time_ours(ours);
  fmt::print("re-save after 50 changed files: gitsync {:.3f} s  git {:.3f} s  ratio {:.2f}\n", again_ours,
             again_theirs, again_ours / again_theirs);
  return 0;
}
