// The input of one terminal. pty_write only queues the bytes here and
// answers at once; the terminal's own writer thread writes them to the
// pseudo-terminal in order. A program that does not read its input therefore
// fills this queue, never the window's thread, and gets every byte, in
// order, once it reads: the page's input is already in memory, and nothing
// of it is dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "util/fd.h"
#include "util/result.h"

namespace orvane::pty {

class InputQueue {
 public:
  // Starts the writer thread over `master` (a descriptor of the master side
  // of its own, set non-blocking here; the thread owns it). The thread ends
  // when the queue is closed. Error: "start thread pty-writer: …" or the
  // system's message.
  static Result<std::shared_ptr<InputQueue>> start(Fd master);

  ~InputQueue();

  // Queues `data` for the writer. Errors: the failure of an earlier write
  // (answered once, its unwritten bytes dropped); "no such terminal" once
  // closed.
  Status push(std::string data);

  // Ends the writer: what still waits is dropped, a blocked write gives up.
  // Safe to call more than once.
  void close();

 private:
  InputQueue() = default;
  void run(Fd master);
  // Writes `data` whole; false once the queue is closed. Error: the system's message.
  Result<bool> write_whole(int master, std::string_view data);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> pending_;
  std::optional<std::string> failure_;
  bool closed_ = false;
  Fd stop_;  // an eventfd that wakes a writer waiting for room
};

}  // namespace orvane::pty
