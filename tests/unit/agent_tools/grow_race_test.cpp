// The file tools against a file that grows, sparse and huge, between their
// check of its size and their read of it (something in the activity can do
// so at any moment): what they read is held to the bound they checked, so
// no call reads, or keeps in memory, more than a file they would take.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "activity/snapshot.h"
#include "agent/tools/patch.h"
#include "agent/tools/read.h"
#include "support.h"
#include "support/files.h"
#include "util/fd.h"
#include "util/files.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using agent_tools_test::Activity;

constexpr std::uint64_t kHuge = std::uint64_t{256} << 20;

// The most one call may read of a grown file: the undo snapshot keeps a copy
// of a file up to its own bound (a file grown before the copy is read that
// far, then left out), the tool reads what it would take, and a little more.
constexpr std::uint64_t kMostRead = activity::kLargestBackup + (std::uint64_t{16} << 20);

// What this process has read so far ("rchar" of /proc/self/io): every byte
// a read call handed over, whatever it was read into.
std::uint64_t bytes_read_so_far() {
  const auto io = files::read_bytes("/proc/self/io", 1 << 16);
  if (!io) return 0;
  const auto at = io->find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io->substr(at + 7));
}

// Makes `file` sparse and huge once the `count`th event of `mask` has
// happened to it: the moment falls between a tool's check and its read.
class Grower {
 public:
  Grower(const fs::path& file, std::uint32_t mask, int count) {
    watch_ = Fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    EXPECT_TRUE(watch_);
    EXPECT_GE(::inotify_add_watch(watch_.get(), file.c_str(), mask), 0);
    thread_ = std::thread([this, file, count] {
      int seen = 0;
      while (!stop_.load() && seen < count) {
        pollfd ready{watch_.get(), POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        alignas(inotify_event) char events[4096];
        const ssize_t got = ::read(watch_.get(), events, sizeof events);
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          ++seen;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      if (seen >= count) grown_.store(::truncate(file.c_str(), static_cast<off_t>(kHuge)) == 0);
    });
  }
  ~Grower() {
    stop_.store(true);
    thread_.join();
  }
  bool grown() const { return grown_.load(); }

 private:
  Fd watch_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> grown_{false};
  std::thread thread_;
};

TEST(GrowRace, WhatIsReadStaysWithinTheCheckedBound) {
  // Long enough that reading it takes a while, short enough to be read.
  const std::string line = std::string(99, 'a') + "\n";
  std::string content;
  while (content.size() + line.size() < 1'500'000) content += line;
  const std::string patch = "*** Begin Patch\n*** Update File: grow.txt\n@@\n-" + line + "+changed\n*** End Patch\n";

  struct Case {
    const char* name;
    std::uint32_t mask;
    int count;
    std::function<Result<std::string>(const Activity&, int)> run;
  };
  const Case cases[] = {
      {"read_file, grown at its first read", IN_ACCESS, 1,
       [](const Activity& activity, int) { return agent::read_file(activity.folder(), "grow.txt", 1, 5); }},
      {"apply_patch, grown once the plan has read it", IN_CLOSE_NOWRITE, 1,
       [&](const Activity& activity, int round) {
         return agent::apply_patch(activity.folder(), patch, activity / (".orvane/undo/" + std::to_string(round + 1)));
       }},
  };
  constexpr int kRounds = 5;
  for (const Case& c : cases) {
    Activity activity;
    int grown = 0;
    for (int round = 0; round < kRounds; ++round) {
      const fs::path file = activity.write("grow.txt", content);
      const std::uint64_t before = bytes_read_so_far();
      Result<std::string> answer = fail("not run");
      {
        Grower grower(file, c.mask, c.count);
        answer = c.run(activity, round);
        // The growth may come after the tool is done: waited for, bounded.
        for (int wait = 0; wait < 100 && !grower.grown(); ++wait) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (grower.grown()) ++grown;
      }
      const std::uint64_t read = bytes_read_so_far() - before;
      EXPECT_LT(read, kMostRead)
          << c.name << ", round " << round << ": " << (answer ? std::string("answered") : answer.error());
    }
    EXPECT_GT(grown, 0) << c.name << ": the file never grew";
  }
}

}  // namespace
}  // namespace orvane
