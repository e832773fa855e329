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
  std::function<void()> close;         // closes the shell's whole session; waits, so never on the main thread

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (writer) writer->close();
  }
};

// The map is private; each member function takes the lock for one look-up or
// update. The lock is never held during a read, a write to a terminal, an
// event or the end of a shell.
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
  // Removes every terminal and answers them (at the program's exit).
  std::vector<std::shared_ptr<Session>> take_all() EXCLUDES(mutex_);
  // The page that showed the terminals ended (its web process ended): removes
  // every terminal and answers them, as take_all does, and refuses from now
  // on a spawn the old page began (add with an older page).
  std::vector<std::shared_ptr<Session>> take_page() EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  std::unordered_map<std::uint32_t, std::shared_ptr<Session>> terminals_ GUARDED_BY(mutex_);
  // Counts the pages that ended (close_page_terminals).
  std::uint64_t page_ GUARDED_BY(mutex_) = 0;
  // The last id handed out; ids are never reused while the program runs.
  std::atomic<std::uint32_t> next_id_{0};
};

}  // namespace orvane::pty
