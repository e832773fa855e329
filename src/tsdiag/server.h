// One TypeScript language server of a project folder: the project's own
// `node_modules/typescript/lib/tsserver.js` run with the bundled Node.js,
// its request lines, and the responses its reader thread hands over.
//
// Requests are single JSON lines {"arguments","command","seq","type":"request"}
// (keys in that order), numbered from 1. Files are opened once and reloaded
// afterwards; their modification times tell which opened files changed
// since (catch_up).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/fd.h"
#include "util/json.h"
#include "util/process.h"

namespace orvane::tsdiag {

// The command line of a language server, run in the project folder.
inline constexpr std::string_view kServerCommand =
    "exec node node_modules/typescript/lib/tsserver.js --disableAutomaticTypingAcquisition";

// How many answers past the requests it was sent a server may send before
// it counts as flooding: a real server answers each request once.
inline constexpr std::size_t kSpareAnswers = 64;

// Responses from the reader thread to the server record: one sender (the
// reader), one receiver (the record). Only the answer to a request the
// receiver awaits is kept, once; every other response is passed over as it
// arrives, so nothing piles up while the server waits for the next report.
// A server that sends more answers than it was sent requests, and
// kSpareAnswers more, floods: the reading stops there.
class Responses {
 public:
  // Receiver side, before the request is written: its answer is awaited.
  void await(std::uint64_t sequence);
  // Receiver side: a request was written whose answer is not awaited (one
  // answer to it is passed over as any server's).
  void sent();
  // Reader side: false once the receiver is gone or the server floods.
  bool push(json response);
  // Reader side: the reader has ended; `fault` says why when the server
  // broke the framing's bounds (FrameReader::fault), else it is empty (a
  // flood found by push stays the fault).
  void close(std::string fault = {});
  // Receiver side: the receiver is gone.
  void drop();

  struct Ended {
    std::string fault;  // the reader's, empty when the stream just ended
  };
  struct TimedOut {};
  // The answer to the awaited `sequence`, waiting until `deadline`; it is
  // awaited no more afterwards.
  std::variant<json, Ended, TimedOut> receive(std::uint64_t sequence, std::chrono::steady_clock::time_point deadline);

  // Why the reading stopped when the server broke a bound or flooded
  // ("a line longer than …", "{n} answers to requests never sent or answered
  // already, more than the 64 a server may send"); nothing while it reads
  // or after the stream just ended.
  std::optional<std::string> fault();

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::uint64_t, std::optional<json>> awaited_;  // each awaited answer, once it came
  std::size_t unanswered_ = 0;  // requests sent whose answer nobody awaits
  std::size_t spare_ = 0;       // answers past those
  bool closed_ = false;
  std::string fault_;
  bool dropped_ = false;
};

class Server {
 public:
  // The reader thread holds the child weakly, to end a server that broke a
  // bound or floods without waiting for the next report.
  Server(std::shared_ptr<process::Child> child, Fd input, std::shared_ptr<Responses> responses)
      : child_(std::move(child)), input_(std::move(input)), responses_(std::move(responses)) {}
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Its input closed, and the server stopped as the Child's end stops it
  // (SIGTERM to its watch, a bounded grace, then its group killed; on the
  // blocking pool when dropped on the event loop's thread).
  ~Server();

  pid_t pid() const { return child_->pid(); }

  // Writes the next request, whose answer is not awaited; answers whether it
  // was written, and its sequence number.
  std::pair<bool, std::uint64_t> send(std::string_view command, json arguments);
  // Writes the next request and awaits its answer (receive).
  std::pair<bool, std::uint64_t> ask(std::string_view command, json arguments);

  // A file's modification time in nanoseconds, as the caller reads it below
  // the held project folder; nothing when no regular file is there.
  using Modified = std::optional<std::int64_t>;

  // Opens `file` in the server ("open" with the project root `folder` as
  // given), or reloads it when it is open already ("reload" from the file
  // itself), and records `time`, its modification time. A failed write is not looked at.
  void sync(const std::filesystem::path& folder, const std::filesystem::path& file, Modified time);

  // The opened files whose modification time (as `modified` reads it) is not
  // the recorded one (appeared, disappeared or changed), in path order.
  std::vector<std::filesystem::path> catch_up(
      const std::function<Modified(const std::filesystem::path&)>& modified) const;

  // Forgets an opened file (it is closed in the server by the caller).
  void forget(const std::filesystem::path& file) { opened_.erase(file); }

  // The answer to the request `sequence` (sent by ask), until `deadline`.
  std::variant<json, Responses::Ended, Responses::TimedOut> receive(std::uint64_t sequence,
                                                                    std::chrono::steady_clock::time_point deadline) {
    return responses_->receive(sequence, deadline);
  }

  // Why its reader stopped it (Responses::fault), once it did.
  std::optional<std::string> fault() { return responses_->fault(); }

  // The project's TypeScript sources as found by the last report.
  std::set<std::filesystem::path> project_files;
  // Whether any response has arrived yet.
  bool answered = false;

 private:
  // Written as `sequence`, its answer awaited or not.
  std::pair<bool, std::uint64_t> write(std::string_view command, json arguments, bool awaited);

  std::shared_ptr<process::Child> child_;
  Fd input_;
  std::shared_ptr<Responses> responses_;
  std::uint64_t sequence_ = 0;
  std::map<std::filesystem::path, Modified> opened_;
};

// A line of one request: compact JSON and a line feed.
std::string request_line(std::string_view command, const json& arguments, std::uint64_t sequence);

// Starts the language server of `folder` through runtime::student_shell (standard
// input and output piped, standard error to the null device) and its reader
// thread, which ends the server at once when it breaks the framing's bounds
// or floods, saying why in the log ("orvane: TypeScript check of {folder}:
// the language server sent {fault}; it is stopped"). Nothing when the
// process or the thread cannot be started.
std::unique_ptr<Server> start(const std::filesystem::path& folder, const std::filesystem::path& runtime_root);

}  // namespace orvane::tsdiag
