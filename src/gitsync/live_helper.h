// One running repository helper (orvane-git) and the exchange of a request
// for its answer over its pipes (gitsync/step_wire.h's frames), bounded in
// time, size and by a watch: the part of gitsync/confined.h that talks to a
// helper which answers one request after another.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/fd.h"
#include "util/process.h"
#include "util/result.h"
#include "util/rt.h"

namespace orvane::gitsync {

// How one exchange is bounded: as process::CaptureOptions' fields of the
// same names (`watch` and `before_end` get the process started).
struct Exchange {
  std::chrono::milliseconds limit{};
  const rt::CancelToken* cancel = nullptr;
  std::function<bool(pid_t)> watch{};
  std::function<void(pid_t)> before_end{};
};

// What an exchange came to. With no answer the helper is ended (and reaped)
// and can answer nothing more.
struct Reply {
  enum class Fault {
    none,        // `answer` holds the answer's text
    timed_out,   // stopped at the exchange's limit
    cancelled,   // stopped as its token was cancelled
    watched,     // stopped as the watch asked
    ended,       // ended before it answered: `status`, `said`
    never_read,  // ended idle (wire::kIdleEnd) without reading the request
    malformed,   // answered what is no frame, or wrote past the bound
    other,       // a pipe or a wait failed: `said`
  };
  Fault fault = Fault::none;
  std::string answer{};
  process::ExitStatus status{};
  std::string said{};  // the start of what it wrote on its standard error
};

class LiveHelper {
 public:
  // Starts `command` with its three streams as pipes. `in_sandbox`: bwrap
  // was started, the helper below it. `started_for`: what it was started
  // for, as the caller tells starts apart.
  static Result<LiveHelper> start(process::Command command, bool in_sandbox, std::string started_for);

  // Sends `request_text` framed and waits for the framed answer.
  Reply ask(std::string_view request_text, const Exchange& how);

  // Whether it has ended by itself (reaped then).
  bool ended();
  // Ends it: its input closed (it ends there, holding nothing between steps),
  // a short wait, then SIGKILL; reaped.
  void retire();

  // Its process (bwrap's, when in_sandbox).
  pid_t pid() const { return child_.pid(); }
  bool in_sandbox() const { return in_sandbox_; }
  const std::string& started_for() const { return started_for_; }
  std::chrono::steady_clock::time_point last_used() const { return last_used_; }

 private:
  LiveHelper(process::Child child, bool in_sandbox, std::string started_for);
  Reply ended_reply(std::string said);
  void end_now(const Exchange& how);

  process::Child child_;
  Fd input_;
  Fd output_;
  Fd errors_;
  bool in_sandbox_ = false;
  std::string started_for_;
  std::chrono::steady_clock::time_point last_used_;
};

}  // namespace orvane::gitsync
