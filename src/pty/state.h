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
  std::function<void()> kill;          // ends the shell's whole session

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (writer) writer->close();
  }
};

// The map stays public for tests; the member functions are the way in, each
// taking the lock for one look-up or update.
struct PtyState {
  // Held for look-ups, insertions and removals (and the kill of a removed
  // shell); never during a read, a write to a terminal or an event.
  std::mutex mutex;
  std::unordered_map<std::uint32_t, std::shared_ptr<Session>> terminals;
  // The last id handed out; ids are never reused while the program runs.
  std::atomic<std::uint32_t> next_id{0};

  // A fresh id, 1 for the first terminal.
  std::uint32_t new_id();
  void add(std::uint32_t id, std::shared_ptr<Session> session);
  // The open terminal of that id, or nullptr.
  std::shared_ptr<Session> find(std::uint32_t id);
  // Removes the terminal and answers it (nullptr when there was none).
  std::shared_ptr<Session> take(std::uint32_t id);
  // Removes the terminal and kills its shell, both under the lock: a reader
  // removes the id before it reaps the shell, so the process id still names
  // this shell. Answers the removed session (nullptr when there was none);
  // dropping it closes the terminal.
  std::shared_ptr<Session> take_and_kill(std::uint32_t id);
  // Kills every open terminal's session (at the program's exit), under the
  // lock; the readers then end and reap the shells.
  void kill_all();
};

}  // namespace orvane::pty
