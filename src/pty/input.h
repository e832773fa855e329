// The input of one terminal. pty_write only queues the bytes here and
// answers at once; the terminal's own writer thread writes them to the
// pseudo-terminal in order. A program that does not read its input therefore
// fills this queue, never the window's thread, up to kLimit: past it the
// page is refused and told, and nothing already queued is dropped or
// reordered. An input the page sends in pieces (a paste) holds room for its
// whole with its first piece, so it goes whole or is refused whole. A key of
// one control character is never refused for room, and an interrupt goes
// ahead of everything, dropping what waits, as the line discipline does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
  // written included, and the room held for the rest of an input sent in
  // pieces: a flood of tiny writes is bounded as one large write.
  static constexpr std::size_t kLimit = 4u << 20;
  // Input shorter than this joins the last piece waiting while that piece
  // has room, or starts a piece of this capacity: a key or a terminal's
  // answer costs its bytes, not a piece of its own.
  static constexpr std::size_t kPieceBytes = 4096;
  // Keys of one control character (Ctrl-D, Escape) may take what waits this
  // far past kLimit: a student's key is never refused for room.
  static constexpr std::size_t kKeyRoom = 64u << 10;

  // Starts the writer thread over `master` (a descriptor of the master side
  // of its own, set non-blocking here; the thread owns it). The thread ends
  // when the queue is closed. Error: "start thread pty-writer: …" or the
  // system's message.
  static Result<std::shared_ptr<InputQueue>> start(Fd master);

  ~InputQueue();

  // Queues `data` for the writer, whole or not at all. `more` is what the
  // same input still sends after `data`, in bytes: room for it is held now,
  // so its next pieces (each push while room is held, up to a push with
  // `more` 0) are never refused for room. An interrupt (one byte: Ctrl-C,
  // Ctrl-\ or Ctrl-Z) drops what waits here and the rest of the piece being
  // written, and, where the terminal's line discipline takes it as a signal
  // and flushes its input with it, what the terminal holds of earlier input,
  // then goes first; it is never refused for room. Errors: the failure of an
  // earlier write (answered once, its unwritten bytes dropped; not to an
  // interrupt); "terminal input is full" when `data` and the room `more`
  // asks would take what waits past kLimit; "no such terminal" once closed.
  Status push(std::string data, std::size_t more = 0);

  // Ends the writer: what still waits is dropped and its memory freed, a
  // blocked write gives up. Safe to call more than once.
  void close();

 private:
  InputQueue() = default;
  Status interrupt(char key);
  void run(Fd master);
  // Writes `data` whole; false once the queue is closed or interrupted
  // since `epoch`. Error: the system's message.
  Result<bool> write_whole(int master, std::string_view data, std::uint64_t epoch);
  // Whether the queue is open and not interrupted since `epoch`.
  bool current(std::uint64_t epoch);
  // Waits at most `limit` for room, an interrupt or the queue's end. Error:
  // the system's message.
  Status wait_for_room(int master, std::chrono::milliseconds limit);

  struct Piece {
    std::string bytes;
    std::size_t cost = 0;  // counted in waiting_ while the piece is held
  };

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Piece> pending_;
  std::size_t waiting_ = 0;   // the cost of pending_, of the piece being written and of reserved_
  std::size_t writing_ = 0;   // the cost of the piece being written
  std::size_t reserved_ = 0;  // room held for the rest of an input sent in pieces
  bool continuing_ = false;   // the last push announced more of its input
  std::optional<char> interrupt_;  // a key to write before anything else
  std::uint64_t epoch_ = 0;   // counts interrupts: a write under way gives up at the next
  std::optional<std::string> failure_;
  bool closed_ = false;
  Fd wake_writer_;  // an eventfd that wakes a writer waiting for room
};

}  // namespace orvane::pty
