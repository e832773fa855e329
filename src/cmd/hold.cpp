// orvane-cmd hold SECONDS
//
// Keeps the process, and with it everything the earlier sub-commands started
// (development servers, local servers), alive for SECONDS seconds, or until
// SIGTERM or SIGINT ends the wait early, so that a script can end the run
// the ordinary way (the exit event then stops the development servers).
// Prints nothing.
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <thread>

#include "cmd/subcommands.h"

namespace orvane::cmd {

namespace {

std::atomic<bool> end_requested{false};

void request_end(int) { end_requested.store(true); }

// SIGTERM and SIGINT end the wait while it lasts; their own handling is
// back afterwards.
class EndSignals {
 public:
  EndSignals() {
    struct sigaction action {};
    action.sa_handler = request_end;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, &previous_term_);
    ::sigaction(SIGINT, &action, &previous_int_);
  }
  ~EndSignals() {
    ::sigaction(SIGTERM, &previous_term_, nullptr);
    ::sigaction(SIGINT, &previous_int_, nullptr);
  }
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  struct sigaction previous_term_ {};
  struct sigaction previous_int_ {};
};

}  // namespace

Result<double> seconds_word(Words& words, std::string_view what) {
  const std::string text = TRY(words.take(what));
  double seconds = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || !(seconds >= 0) || seconds > 1e7)
    return fail(std::string(what) + " must be a number of seconds, found " + text);
  return seconds;
}

Status run_hold(Harness&, Words& words) {
  const double seconds = TRY(seconds_word(words, "hold: SECONDS"));
  EndSignals signals;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                               std::chrono::duration<double>(seconds));
  while (!end_requested.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

}  // namespace orvane::cmd
