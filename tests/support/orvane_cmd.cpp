#include "support/orvane_cmd.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "util/fd.h"
#include "util/rt.h"

namespace orvane::test_support {

struct StallCheck::Reader {
  std::vector<std::string> words;
  Fd stream;
  std::string text;  // written by the thread until it is joined
  std::atomic<bool> stop{false};
  rt::Thread thread;

  // Reads what the stream holds now; false at its end.
  bool read_now() {
    char buffer[4096];
    while (true) {
      const ssize_t got = ::read(stream.get(), buffer, sizeof buffer);
      if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  // Until the stream ends or the check is dropped, then what is left: a
  // member the run left behind may hold the stream open for good.
  void run() {
    while (!stop.load()) {
      pollfd ready{stream.get(), POLLIN, 0};
      ::poll(&ready, 1, 50);
      if (!read_now()) return;
    }
    read_now();
  }
};

Result<process::Child> StallCheck::spawn(process::Command command, const std::vector<std::string>& words) {
  watch_stalls(command);
  command.stderr_mode = process::Stdio::pipe;
  process::Child child = TRY(process::spawn(command));
  auto reader = std::make_unique<Reader>();
  reader->words = words;
  reader->stream = child.take_stderr();
  TRY_STATUS(set_nonblocking(reader->stream.get(), true));
  Reader* reading = reader.get();
  reader->thread = TRY(rt::spawn_thread("stall-check", [reading] { reading->run(); }));
  readers_.push_back(std::move(reader));
  return child;
}

StallCheck::StallCheck() = default;

StallCheck::~StallCheck() {
  for (auto& reader : readers_) {
    reader->stop.store(true);
    reader->thread.join();
    expect_no_stall(reader->text, reader->words);
  }
}

}  // namespace orvane::test_support
