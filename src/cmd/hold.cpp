// orvane-cmd hold SECONDS
//
// Keeps the process, and with it everything the earlier sub-commands started
// (development servers, local servers), alive for SECONDS seconds. Prints
// nothing.
#include <charconv>
#include <chrono>
#include <thread>

#include "cmd/subcommands.h"

namespace orvane::cmd {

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
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return {};
}

}  // namespace orvane::cmd
