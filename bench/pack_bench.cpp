// deploy::pack against the system's `tar -czf` in the same run: one
// 5,000-file dist folder (a public tree of assets and server.js), packed by
// each a few times; prints the best time of each and their ratio. The goal
// is at most 1.2 times tar's time. Then the time a build of links that fan
// out (two per level to the next folder, 24 levels) takes to be refused.
// Asserts nothing.
//
//   pack_bench [FILES]   (default 5000; past pack's bound of entries it fails)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/core.h>

#include "deploy/pack.h"
#include "util/files.h"
#include "util/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Built-front-end-shaped files: folders of 100 files of 1 to 9 KB of text.
void make_dist(const fs::path& dist, int files) {
  unsigned seed = 777;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int i = 0; i < files; ++i) {
    const fs::path folder = dist / "public" / "assets" / fmt::format("chunk{:02}", i / 100);
    if (i % 100 == 0) fs::create_directories(folder);
    std::string text;
    const int lines = 20 + static_cast<int>(next() % 200);
    for (int line = 0; line < lines; ++line) text += fmt::format("var a{}=f({},\"{}\");\n", next(), next(), next());
    std::ofstream(folder / fmt::format("file{:03}.js", i % 100), std::ios::binary) << text;
  }
  std::ofstream(dist / "public" / "index.html") << "<!doctype html><p>bench</p>\n";
  std::ofstream(dist / "server.js") << "require('http').createServer().listen(3000);\n";
}

// public/d0 … d24, each but the last with links a and b to the next.
void make_fan_out(const fs::path& dist, int levels) {
  for (int level = 0; level <= levels; ++level) {
    const fs::path folder = dist / "public" / fmt::format("d{}", level);
    fs::create_directories(folder);
    std::ofstream(folder / "page.html") << level << "\n";
    if (level == levels) continue;
    for (const char* link : {"a", "b"}) fs::create_directory_symlink(fmt::format("../d{}", level + 1), folder / link);
  }
  std::ofstream(dist / "public" / "index.html") << "<!doctype html><p>fan</p>\n";
  std::ofstream(dist / "server.js") << "require('http').createServer().listen(3000);\n";
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
  auto temp = orvane::files::TempDir::create("orvane-pack-bench-");
  if (!temp) {
    fmt::print(stderr, "{}\n", temp.error());
    return 1;
  }
  const fs::path dist = temp->path() / "dist";
  make_dist(dist, files);
  const fs::path out = temp->path() / "tar.tar.gz";

  constexpr int kRounds = 3;
  double ours = 1e9, theirs = 1e9;
  std::size_t our_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    auto archive = orvane::deploy::pack(dist);
    ours = std::min(ours, seconds_since(start));
    if (!archive) {
      fmt::print(stderr, "pack: {}\n", archive.error());
      return 1;
    }
    our_bytes = archive->size();

    orvane::process::Command command;
    command.argv = {"tar", "-czf", out.string(), "-C", dist.string(), "public", "server.js"};
    command.env = orvane::process::current_environment();
    command.env->emplace_back("GZIP", "-6");
    start = Clock::now();
    auto output = orvane::process::run_capture(command);
    theirs = std::min(theirs, seconds_since(start));
    if (!output || !output->status.success()) {
      fmt::print(stderr, "tar: {}\n", output ? output->stderr_text : output.error());
      return 1;
    }
  }
  fmt::print("files {}: pack {:.3f} s ({} bytes), tar -czf {:.3f} s ({} bytes), ratio {:.2f} (goal <= 1.20)\n", files,
             ours, our_bytes, theirs, fs::file_size(out), ours / theirs);

  const fs::path fan = temp->path() / "fan" / "dist";
  make_fan_out(fan, 24);
  const auto start = Clock::now();
  const auto refused = orvane::deploy::pack(fan);
  fmt::print("links fanning out 24 levels: {} in {:.3f} s\n", refused ? "packed (!)" : "refused", seconds_since(start));
  return 0;
}
