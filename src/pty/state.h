// The terminal sessions: each id names one shell running in a pseudo-terminal.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "util/fd.h"
#include "util/result.h"

namespace orvane::pty {

// One terminal: its input writer, its pseudo-terminal and the kill handle of
// its shell.
struct Terminal {
  Fd input;                     // writes the shell's input
  Fd master;                    // the pseudo-terminal (reads, resizes)
  std::function<Status()> kill;  // ends the shell's process group
};

struct PtyState {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::shared_ptr<Terminal>> terminals;
  // Ids of started shells; never reused while the program runs.
  std::atomic<std::uint32_t> next_id{0};
};

}  // namespace orvane::pty
