// Whether list_files and the conversation store grow linearly: each is timed
// at a size and at twice that size in the same run, and the ratio printed
// (about 2 when linear, about 4 when quadratic). Asserts nothing.
//
//   growth_bench [ENTRIES]   (default 10000)
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/core.h>

#include "agent/chat_store.h"
#include "agent/state.h"
#include "agent/tools/list.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// list_files over a folder of `entries` files in folders of 100.
double list_seconds(const fs::path& root, int entries) {
  const fs::path activity = root / fmt::format("list-{}", entries);
  for (int i = 0; i < entries; ++i) {
    const fs::path folder = activity / fmt::format("d{:04}", i / 100);
    if (i % 100 == 0) fs::create_directories(folder);
    std::ofstream(folder / fmt::format("f{:03}.txt", i % 100)) << "x\n";
  }
  const auto start = Clock::now();
  auto listed = orvane::agent::list_files(activity, ".");
  const double seconds = seconds_since(start);
  if (!listed) fmt::print(stderr, "list_files: {}\n", listed.error());
  return seconds;
}

// `messages` appends to one stored conversation (trimmed at 400, written at
// every append), then one read of it.
double chat_seconds(const fs::path& root, int messages) {
  const fs::path activity = root / fmt::format("chat-{}", messages);
  fs::create_directories(activity);
  orvane::agent::AgentState state;
  state.set_folder("a", activity.string());
  const auto start = Clock::now();
  for (int i = 0; i < messages; ++i) {
    orvane::agent::append_message(state, "a",
                                  {{"role", i % 3 == 0 ? "user" : "assistant"}, {"content", fmt::format("m{}", i)}});
  }
  (void)orvane::agent::history_of(state, "a").value();
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
  char pattern[] = "/tmp/orvane-growth-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const double list_one = list_seconds(root, entries);
  const double list_two = list_seconds(root, entries * 2);
  fmt::print("list_files  {:>7} entries {:.3f} s  {:>7} entries {:.3f} s  ratio {:.2f}\n", entries, list_one,
             entries * 2, list_two, list_two / list_one);
  const double chat_one = chat_seconds(root, entries / 10);
  const double chat_two = chat_seconds(root, entries / 5);
  fmt::print("chat store  {:>7} appends {:.3f} s  {:>7} appends {:.3f} s  ratio {:.2f}\n", entries / 10, chat_one,
             entries / 5, chat_two, chat_two / chat_one);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
