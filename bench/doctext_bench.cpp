// doctext::extract on a PDF against `pdftotext -enc UTF-8` of the same file,
// in the same run, each repeated; prints both medians and their ratio (the
// goal is at most 1.2). Asserts nothing.
//
//   tests/fixtures/docs/make-fixtures.sh --long /tmp/long.pdf   (about 170
//   pages of Latin and Korean text)
//   doctext_bench /tmp/long.pdf [ROUNDS]   (default 9)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "doctext/extract.h"
#include "util/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: doctext_bench FILE.pdf [ROUNDS]\n", stderr);
    return 2;
  }
  const std::string file = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  std::vector<double> ours, reference;
  std::size_t bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    auto text = orvane::doctext::extract(file);
    ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!text) {
      fmt::print(stderr, "extract: {}\n", text.error());
      return 1;
    }
    bytes = text->size();

    orvane::process::Command command;
    command.argv = {"pdftotext", "-enc", "UTF-8", file, "-"};
    start = Clock::now();
    auto output = orvane::process::run_capture(command);
    reference.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!output || !output->status.success()) {
      fmt::print(stderr, "pdftotext failed\n");
      return 1;
    }
  }
  const double ours_median = median(ours);
  const double reference_median = median(reference);
  fmt::print("{} rounds, {} bytes of text\nextract   {:.3f} s\npdftotext {:.3f} s\nratio     {:.2f} (goal <= 1.2)\n",
             rounds, bytes, ours_median, reference_median, ours_median / reference_median);
  return 0;
}
