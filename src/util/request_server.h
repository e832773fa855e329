// The accept loop of our local HTTP servers (the preview, the AI relay). One
// thread per server accepts connections and reads their requests without
// blocking, all connections at once; only a connection whose request has
// arrived is handed to a task of the runtime. A client that holds its
// connection open, sending a byte now and then, so costs a descriptor and a
// buffer but never a worker, and the program's other tasks never wait on it.
//
// A server may also answer on the loop's own thread what cannot block long
// (a small file, an error page): the loop then sends the reply without
// blocking and finishes a reply the socket could not take at once when the
// socket has room again, so such a request costs no hand-over to a worker.
//
// Bounds, per server: connections still being read (the least recently
// active is closed to make room for a new one), bytes buffered for them
// (likewise), requests being answered at once, by tasks or by the loop (the
// rest wait, in order), the silence allowed between two reads of a request,
// and the same silence between two sends of a reply the loop sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/fd.h"
#include "util/result.h"

namespace orvane::socket {

// The listen queue these servers ask for: a burst of connections waits to be
// accepted rather than having its handshakes dropped and retried a second
// later.
inline constexpr int kListenQueue = 1024;

struct RequestLimits {
  std::chrono::milliseconds silence{10'000};  // longest wait for the next bytes of a request
  std::size_t read_size = 2048;               // bytes asked for per read
  std::size_t reading = 1024;                 // connections being read at once
  std::size_t buffered = 64 << 20;            // bytes held for them in all
  std::size_t answering = 256;                // requests answered at once
};

// Judges what has arrived on a connection: the number of bytes the request
// needs in all once that is known (a complete head, a declared body), nullopt
// while more must come. Called after each read until it answers.
using RequestSize = std::function<std::optional<std::size_t>(std::string_view received)>;

// Answers one request. `connection` is blocking; `received` holds every byte
// read so far (it may run past the request). The connection closes when the
// handler returns.
using RequestHandler = std::function<void(Fd connection, std::string received)>;

// A whole reply: `bytes`, then, when `file` is open, its first
// `file_length` bytes (sent from the file, never read into memory). A reply
// with no bytes and no file closes the connection without a word.
struct Reply {
  std::string bytes;
  Fd file;
  std::uint64_t file_length = 0;
  bool linger = false;  // the client may still be sending: see close_after_reply
};

// Looks at a whole request on the loop's thread and answers it there when
// that is quick and cannot wait long (no walk of many files, no other
// server, no large file): the reply, or nullopt to leave the request to the
// handler's task. Never blocks on the connection (it does not see it).
using QuickAnswer = std::function<std::optional<Reply>(std::string_view received)>;

// Starts the loop on a detached thread named `name`, serving `listener` for
// the life of the process. A connection is handed over when its request is
// complete by `size`, or when the peer ends its data after `size` knew the
// length (the handler then reads the end of the data itself); it is closed
// without a word when the peer ends its data or falls silent before that.
// A request is offered to `quick` first, when given; what it answers the
// loop sends, then closes the connection as close_after_reply does (a
// connection that must linger goes to a task for that). A reply whose
// receiver takes nothing for `limits.silence` is cut off.
// Error: "start thread {name}: {cause}".
Status serve_requests(Fd listener, std::string name, RequestLimits limits, RequestSize size,
                      RequestHandler handler, QuickAnswer quick = {});

// Sends `reply` on the blocking `connection`: its bytes, then its file by
// sendfile. A peer that left is a failed send, never a SIGPIPE; a file that
// ends early ends the reply short. Error: "write: {strerror}", "send file:
// {strerror}", "send file: the file ended early".
Status send_reply(int connection, const Reply& reply);

// Ends a connection after its reply. A client may still be sending (a head
// past the size limit, a body nobody reads): closing with unread bytes would
// reset the connection and could destroy the reply before the client reads
// it, so when `more_may_come` or bytes wait unread, the connection is shut
// for writing and the rest is read and dropped first, for at most 2 s and
// 1 MiB. Otherwise it returns at once. The caller then closes it.
void close_after_reply(int connection, bool more_may_come);

}  // namespace orvane::socket
