// The accept loop of our local HTTP servers (the preview, the AI relay). One
// thread per server accepts connections and reads their requests without
// blocking, all connections at once; only a connection whose request has
// arrived is handed to a task of the runtime. A client that holds its
// connection open, sending a byte now and then, so costs a descriptor and a
// buffer but never a worker, and the program's other tasks never wait on it.
//
// Bounds, per server: connections still being read (the least recently
// active is closed to make room for a new one), bytes buffered for them
// (likewise), requests being answered at once (the rest wait, in order), and
// the silence allowed between two reads of a request.
#pragma once

#include <chrono>
#include <cstddef>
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

// Starts the loop on a detached thread named `name`, serving `listener` for
// the life of the process. A connection is handed over when its request is
// complete by `size`, or when the peer ends its data after `size` knew the
// length (the handler then reads the end of the data itself); it is closed
// without a word when the peer ends its data or falls silent before that.
// Error: "start thread {name}: {cause}".
Status serve_requests(Fd listener, std::string name, RequestLimits limits, RequestSize size,
                      RequestHandler handler);

}  // namespace orvane::socket
