// The update download (update::download: fetch and minisign check) of a
// 50 MiB package against `curl -o FILE URL` followed by `minisign -V`, both
// from the test class server on loopback, each run as a process of its own a
// few times; prints the best time and the largest resident size of each and
// their ratios. The goal is at most 1.5 times the pair's time. Asserts nothing.
//
//   update_bench [MEBIBYTES]   (default 50)
//   update_bench --download URL SIGNATURE_FILE PUBLIC_KEY_FILE   (one of our runs)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "update/updater.h"
#include "util/base64.h"
#include "util/files.h"
#include "util/process.h"

// Parent and measured child are the same binary: main prepares a random package, a throwaway key
// pair and a signature, starts the server, then re-executes itself with --download for one side
// and runs curl and minisign for the other. The steps depend on each other, since the signature
// needs the finished package and the URL needs the port the server leaves in a file. Each child
// passes through measured(), whose Run results main folds into a best time and a peak size per
// side.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, not an error.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One of our runs: the package's bytes, verified, and nothing else.
int download(const std::string& url, const fs::path& signature, const fs::path& public_key) {
  orvane::update::Config config;
  config.public_key_file = read_all(public_key);
  config.user_agent = "Orvane/bench";
  orvane::shell::UpdateRecord record;
  record.download_url = url;
  // The record takes the whole signature file in base64, while the public key above goes in as the
  // file's own text.
  record.signature = orvane::base64::encode(read_all(signature));
  auto updater = orvane::update::build_updater(config, url);
  if (!updater) return fmt::print(stderr, "{}\n", updater.error()), 1;
  auto bytes = orvane::update::download(*updater, record);
  if (!bytes) return fmt::print(stderr, "download: {}\n", bytes.error()), 1;
  return 0;
}

// Holds one measurement, and in main also a running result, whose two fields may then come from
// different rounds.
struct Run {
  double seconds = 0;
  long max_rss_kib = 0;
};

// Runs `argv` to its end; its wall time and largest resident size.
Run measured(const std::vector<std::string>& argv) {
  std::vector<char*> words;
  // The pointers borrow the strings of `argv`, which outlive the spawn; the null after them ends
  // the list.
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  // Started before the spawn, so process start and exit count for both sides.
  const auto start = Clock::now();
  pid_t child = 0;
  if (::posix_spawnp(&child, words[0], nullptr, nullptr, words.data(), environ) != 0) {
    fmt::print(stderr, "cannot start {}\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  // wait4 fills this for the one child it reaps, whereas RUSAGE_CHILDREN would give the maximum
  // over every child so far.
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "{} failed\n", argv[0]);
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

int fail_with(const std::string& text) {
  fmt::print(stderr, "{}\n", text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the size is parsed, because strtoul would read "--download" as 0.
  if (argc == 5 && std::string(argv[1]) == "--download") return download(argv[2], argv[3], argv[4]);
  const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;

  auto temp = orvane::files::TempDir::create("orvane-update-bench-");
  if (!temp) return fail_with(temp.error());
  const fs::path root = temp->path();
  const fs::path downloads = root / "server" / "downloads";
  fs::create_directories(downloads);
  const fs::path package = downloads / "orvane-bench";
  {
    // The fixed seed gives the same bytes in each run of a given size; 50 << 20 is 52,428,800
    // bytes, filled as 6,553,600 words with no tail.
    std::mt19937_64 random(57);
    std::string bytes(mebibytes << 20, '\0');
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    // The temporary stream closes at the end of this statement, so minisign finds the complete
    // file.
    std::ofstream(package, std::ios::binary) << bytes;
  }
  const fs::path public_key = root / "bench.pub", secret_key = root / "bench.key";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"minisign", "-G", "-W", "-p", public_key, "-s", secret_key},
        std::vector<std::string>{"minisign", "-S", "-s", secret_key, "-m", package}}) {
    auto made = orvane::process::run_capture({.argv = command});
    if (!made || !made->status.success()) return fail_with("minisign: " + (made ? made->stderr_text : made.error()));
  }
  // The test class server serves downloads/ of its folder.
  const fs::path port_file = root / "port";
  orvane::process::Command serve;
  serve.argv = {"python3", std::string(ORVANE_SOURCE_DIR) + "/tests/classroom/server.py", "--port-file", port_file,
                "--log", root / "requests.jsonl", "--root", root / "server", "--max-seconds", "600"};
  serve.stdout_mode = serve.stderr_mode = orvane::process::Stdio::null;
  auto server = orvane::process::spawn(serve);
  if (!server) return fail_with(server.error());
  // Waits at most 300 × 50 ms = 15 s, and stops as soon as the file appears.
  for (int wait = 0; wait < 300 && !fs::exists(port_file); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!fs::exists(port_file)) return fail_with("the class server did not start");
  const std::string url = fmt::format("http://127.0.0.1:{}/downloads/orvane-bench", std::stoi(read_all(port_file)));

  const fs::path fetched = root / "fetched";
  const fs::path signature = fs::path(package.string() + ".minisig");
  constexpr int kRounds = 5;
  // The huge start time lets the first round's time win the min.
  Run ours{1e9, 0}, theirs{1e9, 0};
  for (int round = 0; round < kRounds; ++round) {
    const Run our = measured({fs::canonical("/proc/self/exe"), "--download", url, signature, public_key});
    ours = {std::min(ours.seconds, our.seconds), std::max(ours.max_rss_kib, our.max_rss_kib)};
    // With -f an HTTP error makes curl exit nonzero, which ends the benchmark instead of timing an
    // error page.
    const Run fetch = measured({"curl", "-s", "-f", "-o", fetched, url});
    const Run verify = measured({"minisign", "-V", "-q", "-p", public_key, "-x", signature, "-m", fetched});
    // The two commands run one after the other, so times add up but sizes do not: 0.10 s and 0.05
    // s count as 0.15 s, 12,000 and 9,000 KiB as 12,000.
    theirs = {std::min(theirs.seconds, fetch.seconds + verify.seconds),
              std::max({theirs.max_rss_kib, fetch.max_rss_kib, verify.max_rss_kib})};
  }
  server->kill();
  fmt::print("{} MiB package: update::download {:.3f} s, {} MiB resident; curl + minisign -V {:.3f} s, {} MiB resident; "
             "time ratio {:.2f} (goal <= 1.50), memory ratio {:.2f}\n",
             mebibytes, ours.seconds, ours.max_rss_kib / 1024, theirs.seconds, theirs.max_rss_kib / 1024,
             ours.seconds / theirs.seconds, static_cast<double>(ours.max_rss_kib) / theirs.max_rss_kib);
  return 0;
}
