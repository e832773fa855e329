// The input of one terminal. pty_write only queues the bytes here and
// answers at once; the terminal's own writer thread writes them to the
// pseudo-terminal in order. A program that does not read its input therefore
// fills this queue, never the window's thread, up to kLimit: past it the
// page is refused and told, and nothing already queued is dropped or
// reordered.
#pragma once

#include <chrono>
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
  // At most this much waits for the writer, each piece counted at what it
  // holds (the capacity of its bytes and its own record), the piece being
  // written included: a flood of tiny writes is bounded as one large write.
  static constexpr std::size_t kLimit = 4u << 20;
  // Input shorter than this joins the last piece waiting while that piece
  // has room, or starts a piece of this capacity: a key or a terminal's
  // answer costs its bytes, not a piece of its own.
  static constexpr std::size_t kPieceBytes = 4096;

  // Starts the writer thread over `master` (a descriptor of the master side
  // of its own, set non-blocking here; the thread owns it). The thread ends
  // when the queue is closed. Error: "start thread pty-writer: …" or the
  // system's message.
  static Result<std::shared_ptr<InputQueue>> start(Fd master);

  ~InputQueue();

  // Queues `data` for the writer, whole or not at all. Errors: the failure
  // of an earlier write (answered once, its unwritten bytes dropped);
  // "terminal input is full" when `data` would take what waits past
  // kLimit; "no such terminal" once closed.
  Status push(std::string data);

  // Ends the writer: what still waits is dropped and its memory freed, a
  // blocked write gives up. Safe to call more than once.
  void close();

 private:
  InputQueue() = default;
  void run(Fd master);
  // Writes `data` whole; false once the queue is closed. Error: the system's message.
  Result<bool> write_whole(int master, std::string_view data);
  // Waits at most `limit` for room or for the queue's end; false once
  // closed. Error: the system's message.
  Result<bool> wait_for_room(int master, std::chrono::milliseconds limit);

  struct Piece {
    std::string bytes;
    std::size_t cost = 0;  // counted in waiting_ while the piece is held
  };

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Piece> pending_;
  std::size_t waiting_ = 0;  // the cost of pending_ and of the piece being written
  std::optional<std::string> failure_;
  bool closed_ = false;
  Fd stop_;  // an eventfd that wakes a writer waiting for room
};

}  // namespace orvane::pty
