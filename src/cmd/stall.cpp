// orvane-cmd stall SECONDS
//
// Holds the calling thread for SECONDS as one watched piece of work, as a
// sync command that waited on a file would, so that a test sees the stall
// watch name it. Prints nothing.
#include <chrono>
#include <thread>

#include "cmd/subcommands.h"

namespace orvane::cmd {

Status run_stall(Harness& harness, Words& words) {
  const double seconds = TRY(seconds_word(words, "stall: SECONDS"));
  shell::StallWatch::Piece piece(harness.platform->stall_watch(), "orvane-cmd stall");
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return {};
}

}  // namespace orvane::cmd
