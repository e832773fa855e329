// The open terminals: each id names one shell running in a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "pty/input.h"
#include "util/fd.h"
#include "util/mutex.h"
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

// The map is private; each member function takes the lock for one look-up or
// update. The lock is never held during a read, a write to a terminal or an
// event; only the kill of a removed shell happens under it (which waits for
// the shell's watch to end what it started, process::kEndGrace at most).
class PtyState {
 public:
  // A fresh id, 1 for the first terminal.
  std::uint32_t new_id();
  // The last id handed out, 0 before the first.
  std::uint32_t last_id() const;
  // The page that asks for terminals now: a spawn takes it before it starts
  // its shell and hands it to add.
  std::uint64_t page() EXCLUDES(mutex_);
  // Registers the terminal, unless the page that asked for it (`page`) has
  // ended since: then nothing is added and the answer is false.
  bool add(std::uint32_t id, std::shared_ptr<Session> session, std::uint64_t page) EXCLUDES(mutex_);
  // The open terminal of that id, or nullptr.
  std::shared_ptr<Session> find(std::uint32_t id) EXCLUDES(mutex_);
  // The ids of the open terminals, in no particular order.
  std::vector<std::uint32_t> ids() EXCLUDES(mutex_);
  // Removes the terminal and answers it (nullptr when there was none).
  std::shared_ptr<Session> take(std::uint32_t id) EXCLUDES(mutex_);
  // Removes the terminal and kills its shell, both under the lock: a reader
  // removes the id before it reaps the shell, so the process id still names
  // this shell. Answers the removed session (nullptr when there was none);
  // dropping it closes the terminal.
  std::shared_ptr<Session> take_and_kill(std::uint32_t id) EXCLUDES(mutex_);
  // Kills every open terminal's session (at the program's exit), under the
  // lock; the readers then end and reap the shells.
  void kill_all() EXCLUDES(mutex_);
  // The page that showed the terminals ended (its web process ended): a
  // shell nobody can see must not keep running, so every open terminal's
  // session is killed as in kill_all, and a spawn the old page began is
  // refused when it registers. Answers how many terminals were open.
  std::size_t end_page() EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::unordered_map<std::uint32_t, std::shared_ptr<Session>> terminals_ GUARDED_BY(mutex_);
  // Counts the pages that ended (end_page).
  std::uint64_t page_ GUARDED_BY(mutex_) = 0;
  // The last id handed out; ids are never reused while the program runs.
  std::atomic<std::uint32_t> next_id_{0};
};

}  // namespace orvane::pty
