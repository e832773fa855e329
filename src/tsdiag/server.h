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

// Responses from the reader thread to the server record: one sender (the
// reader), one receiver (the record).
class Responses {
 public:
  // Reader side: false once the receiver is gone.
  bool push(json response);
  // Reader side: the reader has ended; `fault` says why when the server
  // broke the framing's bounds (FrameReader::fault), else it is empty.
  void close(std::string fault = {});
  // Receiver side: the receiver is gone.
  void drop();

  struct Ended {
    std::string fault;  // the reader's, empty when the stream just ended
  };
  struct TimedOut {};
  // The next response, waiting until `deadline`.
  std::variant<json, Ended, TimedOut> receive(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<json> queue_;
  bool closed_ = false;
  std::string fault_;
  bool dropped_ = false;
};

class Server {
 public:
  Server(process::Child child, Fd input, std::shared_ptr<Responses> responses)
      : child_(std::move(child)), input_(std::move(input)), responses_(std::move(responses)) {}
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // Its input closed, and the server stopped as the Child's end stops it
  // (SIGTERM to its watch, a bounded grace, then its group killed; on the
  // blocking pool when dropped on the event loop's thread).
  ~Server();

  pid_t pid() const { return child_.pid(); }

  // Writes the next request; answers whether it was written, and its
  // sequence number.
  std::pair<bool, std::uint64_t> send(std::string_view command, json arguments);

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

  // The next response, until `deadline`.
  std::variant<json, Responses::Ended, Responses::TimedOut> receive(std::chrono::steady_clock::time_point deadline) {
    return responses_->receive(deadline);
  }

  // The project's TypeScript sources as found by the last report.
  std::set<std::filesystem::path> project_files;
  // Whether any response has arrived yet.
  bool answered = false;

 private:
  process::Child child_;
  Fd input_;
  std::shared_ptr<Responses> responses_;
  std::uint64_t sequence_ = 0;
  std::map<std::filesystem::path, Modified> opened_;
};

// A line of one request: compact JSON and a line feed.
std::string request_line(std::string_view command, const json& arguments, std::uint64_t sequence);

// Starts the language server of `folder` through runtime::student_shell (standard
// input and output piped, standard error to the null device) and its reader
// thread. Nothing when the process or the thread cannot be started.
std::unique_ptr<Server> start(const std::filesystem::path& folder, const std::filesystem::path& runtime_root);

}  // namespace orvane::tsdiag
