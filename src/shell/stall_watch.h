// The stall watch: names the work that kept the main thread from answering.
// With ORVANE_STALL_MS=N (a whole number of milliseconds above 0), a turn of
// the main thread — one pass of the event loop, one command call, one piece
// of run-on-main work — that takes longer than N ms prints one line on
// standard error:
//   orvane: main thread stalled 312 ms in agent_cancel
// naming the piece of the turn that took the most of it by itself: a
// command's name, a run-on-main work's origin, a run event, or the event
// loop itself. GTK's and WebKit's own work on the main thread (its set-up,
// a view's making, the loop's turns) is counted apart from the program's:
// each share of a turn is held to the limit by itself, so the toolkit's
// share is named by its own piece and never hides the program's work beside
// it. Time the thread spent ready to run but waiting for a processor (a
// busy computer's, not the turn's) is not counted. Unset, the watch costs
// one look at the environment when it is made and a load per piece.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/records.h"
#include "util/mutex.h"

namespace orvane::shell {

// The limit a value of ORVANE_STALL_MS sets: a whole number of milliseconds
// above 0, digits only; nothing for any other text.
std::optional<std::chrono::milliseconds> stall_limit_of(std::string_view text);

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  using Observer = std::function<void(const std::string& line)>;
  // Whose work a piece is: the program's own, or GTK's and WebKit's, which
  // can run nowhere but on the main thread.
  enum class Work { ours, toolkit };

  // ORVANE_STALL_MS as a limit (stall_limit_of); nothing when unset.
  static std::optional<std::chrono::milliseconds> limit_from_environment();

  // Watches with the environment's limit (off without one).
  StallWatch() : StallWatch(limit_from_environment()) {}
  explicit StallWatch(std::optional<std::chrono::milliseconds> limit);
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  bool on() const { return limit_ms_.load(std::memory_order_relaxed) > 0; }
  // Watches with `limit` from now on and hands each line (without its line
  // end) to `observer` too, on the thread that stalled; tests fail on it.
  void watch(std::chrono::milliseconds limit, Observer observer) EXCLUDES(mutex_);

  // One named piece of work on the thread that makes it, measured while it
  // lives. The outermost piece open on a thread is a turn; a piece opened
  // inside it counts toward it, and the turn is named by the piece that took
  // the most time of its own (less that of the pieces inside it). It
  // counts for the thread that made it wherever it ends. Nothing is
  // measured while the watch was off at its making.
  class Piece {
   public:
    Piece(StallWatch& watch, std::string_view name) : Piece(watch, name, Clock::now()) {}
    // A piece that began at `start`, earlier than its making.
    Piece(StallWatch& watch, std::string_view name, Clock::time_point start);
    // A piece named by what it is and where it was asked for (origin_name),
    // the name made only while the watch is on.
    Piece(StallWatch& watch, std::string_view what, const std::source_location& origin);
    // "{what} of {label}", e.g. "the page-load handler of main", made only
    // while the watch is on.
    Piece(StallWatch& watch, std::string_view what, std::string_view label);
    // A piece of `work`, e.g. (toolkit, "GTK's set-up").
    Piece(StallWatch& watch, Work work, std::string_view name);
    // (toolkit, "WebKit's view", "main"): "WebKit's view of main".
    Piece(StallWatch& watch, Work work, std::string_view what, std::string_view label);
    ~Piece();
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;

   private:
    void open(StallWatch& watch, Work work, std::string_view name, Clock::time_point start);

    StallWatch* watch_ = nullptr;  // null while the watch is off
    std::uint64_t id_ = 0;
    std::thread::id thread_;
  };

 private:
  struct Frame {
    std::uint64_t id;
    Work work;
    std::string name;
    Clock::time_point start;
    Clock::duration queued;    // the thread's wait for a processor so far, at its making
    Clock::duration inside{};  // taken by the pieces opened within this one
  };
  // One kind of work's part of a turn.
  struct Share {
    Clock::duration total{};  // the own time of its pieces
    std::string slowest;      // the piece with the most time of its own so far
    Clock::duration slowest_own{};
  };
  struct Turn {
    std::vector<Frame> frames;  // the open pieces, outermost first
    Share ours;
    Share toolkit;
  };

  std::uint64_t begin(Work work, std::string_view name, Clock::time_point start) EXCLUDES(mutex_);
  void end(std::uint64_t id, std::thread::id thread) EXCLUDES(mutex_);

  std::atomic<std::int64_t> limit_ms_{0};
  Mutex mutex_;
  std::uint64_t next_id_ GUARDED_BY(mutex_) = 1;
  std::map<std::thread::id, Turn> turns_ GUARDED_BY(mutex_);
  Observer observer_ GUARDED_BY(mutex_);
};

// How a piece of work names the place that asked for it: "run_on_main from
// src/pty/session.cpp:120", the path from the source tree's top.
std::string origin_name(std::string_view what, const std::source_location& origin);

// "run event ready": the name of a run event's handling.
std::string_view run_event_name(RunEvent event);

// The line the watch prints for a turn of `elapsed` that `name` took most of.
std::string stall_line(std::chrono::milliseconds elapsed, std::string_view name);

// How long the calling thread has waited, ready to run, for a processor
// since it started (the kernel's scheduler statistics); zero where the
// kernel does not tell.
std::chrono::steady_clock::duration processor_wait();

}  // namespace orvane::shell
