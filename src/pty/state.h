// The open terminals: each id names one shell running in a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "pty/input.h"
#include "util/fd.h"
#include "util/result.h"

namespace orvane::pty {

// One open terminal. Dropping it closes its pseudo-terminal handle and ends
// its writer; the shell itself is reaped by the terminal's reader thread.
struct Session {
  Fd master;                           // resized by pty_resize
  std::shared_ptr<InputQueue> writer;  // fed by pty_write
  std::function<void()> kill;          // ends the shell's process group

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (writer) writer->close();
  }
};

struct PtyState {
  // Held for look-ups, insertions and removals (and the kill of a removed
  // shell); never during a read, a write to a terminal or an event.
  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::shared_ptr<Session>> terminals;
  // The last id handed out; ids are never reused while the program runs.
  std::atomic<std::uint32_t> next_id{0};
};

}  // namespace orvane::pty
