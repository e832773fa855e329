// The conversation store's append against writing the same bytes through the
// same temporary file and rename, at a stored length of MESSAGES (default
// 10,000; the first is the user's, so the trim keeps them all). Prints the
// median and min–max of each and the ratio of the medians. Asserts nothing.
//
//   chat_store_bench [MESSAGES] [ROUNDS]   (default 10000 21)
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "agent/chat_store.h"
#include "agent/state.h"
#include "runtime/own_folder.h"
#include "util/files.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Spread {
  double median = 0, least = 0, most = 0;
};

Spread spread(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times.front(), times.back()};
}

orvane::json message(int index) {
  return orvane::json{{"role", index == 0 ? "user" : "assistant"},
                      {"content", fmt::format("message {} with a little text about the student's app, "
                                              "the way a model writes a step of its run",
                                              index)}};
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
  auto temp = orvane::files::TempDir::create("orvane-chat-bench-");
  if (!temp) return 1;
  const std::string folder = temp->path().string();

  orvane::agent::AgentState state;
  state.set_folder("bench", folder);
  std::vector<orvane::json> stored;
  for (int i = 0; i < messages; ++i) stored.push_back(message(i));
  orvane::agent::replace_messages(state, "bench", stored);

  std::vector<double> appends, writes;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    orvane::agent::append_message(state, "bench", message(messages + round));
    appends.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    // The same bytes, the same way to the disk.
    auto text = orvane::files::read_file(orvane::agent::chat_path(folder));
    auto own = orvane::runtime::own_folder(folder);
    if (!text || !own) return 1;
    const auto write_start = Clock::now();
    (void)orvane::runtime::replace_own_file(*own, "chat.json", "chat.json.tmp", *text, 0666);
    writes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - write_start).count());
  }
  const Spread append = spread(appends);
  const Spread write = spread(writes);
  fmt::print("append at {} messages: {:.3f} ms (min–max {:.3f}–{:.3f})\n", messages, append.median, append.least,
             append.most);
  fmt::print("write of the same bytes: {:.3f} ms (min–max {:.3f}–{:.3f})\n", write.median, write.least, write.most);
  fmt::print("ratio of the medians: {:.2f}\n", append.median / write.median);
  return 0;
}
