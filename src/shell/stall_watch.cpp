/*
 * Times named pieces of work on each thread and reports a turn that ran past the limit. A Piece
 * opens a frame through begin when made and closes it through end when destroyed; the open frames
 * of a thread form a stack, and a closed frame adds its time to the one around it. When a thread's
 * last frame closes, the program's share and the toolkit's are each held to the limit. The mutex
 * guards turns, ids and observer; the limit is atomic, so asking whether the watch is on takes no
 * lock.
 */
#include "shell/stall_watch.h"

#include <fmt/format.h>

#include <charconv>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <ctime>
#include <vector>

#include "util/env.h"
#include "util/files.h"

namespace orvane::shell {

std::optional<std::chrono::milliseconds> stall_limit_of(std::string_view text) {
  std::int64_t limit = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  // The parse must end at the last character, so "250ms" is refused, as are "0", "-5" and a number
  // too large for 64 bits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || limit <= 0) return std::nullopt;
  return std::chrono::milliseconds(limit);
}

std::optional<std::chrono::milliseconds> StallWatch::limit_from_environment() {
  auto text = env::text("ORVANE_STALL_MS");
  return text ? stall_limit_of(*text) : std::nullopt;
}

StallWatch::StallWatch(std::optional<std::chrono::milliseconds> limit)
    : limit_ms_(limit ? limit->count() : 0) {}

// A piece made while the watch was off stays unmeasured, even if it ends after this call.
void StallWatch::watch(std::chrono::milliseconds limit, Observer observer) {
  MutexLock lock(mutex_);
  observer_ = std::move(observer);
  limit_ms_.store(limit.count(), std::memory_order_relaxed);
}

std::string_view run_event_name(RunEvent event) {
  switch (event) {
    case RunEvent::ready: return "run event ready";
    case RunEvent::exit_requested: return "run event exit_requested";
    case RunEvent::exit: return "run event exit";
  }
  return "run event";
}

std::string stall_line(std::chrono::milliseconds elapsed, std::string_view name) {
  return fmt::format("orvane: main thread stalled {} ms in {}", elapsed.count(), name);
}

std::chrono::steady_clock::duration processor_wait() {
  // "{time on a processor} {time waiting for one} {time slices}", in ns.
  char text[96];
  const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return {};
  std::string_view fields(text, static_cast<std::size_t>(got));
  const std::size_t space = fields.find(' ');
  if (space == std::string_view::npos) return {};
  // Of "500 120 7" the first field is dropped and 120 is read, as the parse stops at the next
  // space.
  fields.remove_prefix(space + 1);
  std::int64_t waited = 0;
  if (std::from_chars(fields.data(), fields.data() + fields.size(), waited).ec != std::errc() || waited < 0) return {};
  return std::chrono::nanoseconds(waited);
}

std::string origin_name(std::string_view what, const std::source_location& origin) {
  // The source tree's top, as the compiler names this very file.
  constexpr std::string_view kThisFile = "src/shell/stall_watch.cpp";
  std::string_view here = std::source_location::current().file_name();
  // If this file is known as "/b/src/shell/stall_watch.cpp", the top is "/b/" and
  // "/b/src/pty/session.cpp" is shortened to "src/pty/session.cpp". A file outside that top keeps
  // its full name.
  std::string_view top = here.ends_with(kThisFile) ? here.substr(0, here.size() - kThisFile.size()) : "";
  std::string_view file = origin.file_name();
  if (!top.empty() && file.starts_with(top)) file.remove_prefix(top.size());
  return fmt::format("{} from {}:{}", what, file, origin.line());
}

std::uint64_t StallWatch::begin(Work work, std::string_view name, Clock::time_point start) {
  MutexLock lock(mutex_);
  Turn& turn = turns_[std::this_thread::get_id()];
  if (turn.frames.empty()) turn = Turn{};
  const std::uint64_t id = next_id_++;
  turn.frames.push_back(
      Frame{.id = id, .work = work, .name = std::string(name), .start = start, .queued = processor_wait()});
  return id;
}

void StallWatch::end(std::uint64_t id, std::thread::id thread) {
  const auto now = Clock::now();
  // The kernel's figure belongs to the calling thread, so a piece that ends on another thread has
  // no second reading to compare, and no wait is taken off.
  const bool here = std::this_thread::get_id() == thread;
  const auto queued = here ? processor_wait() : Clock::duration{};
  std::vector<std::string> lines;
  Observer observer;
  {
    MutexLock lock(mutex_);
    auto found = turns_.find(thread);
    if (found == turns_.end()) return;
    Turn& turn = found->second;
    auto& frames = turn.frames;
    // Searched by id from the innermost frame, because pieces may end out of order.
    std::size_t at = frames.size();
    while (at > 0 && frames[at - 1].id != id) --at;
    if (at == 0) return;
    Frame frame = std::move(frames[at - 1]);
    frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(at - 1));
    // A turn is held to the limit for what it did and waited on, not for
    // the time other processes had the processors.
    const auto waited = here ? queued - frame.queued : Clock::duration{};
    // 400 ms on the clock with 90 ms waited counts as 310 ms. The figures come from separate
    // sources, so a negative difference is raised to zero.
    const auto took = std::max(Clock::duration{}, (now - frame.start) - waited);
    // The frame stood at index at - 1, so at - 2 is the piece around it. An outer piece of 300 ms
    // holding one of 250 ms keeps 50 ms as its own.
    if (at >= 2) frames[at - 2].inside += took;
    Share& share = frame.work == Work::ours ? turn.ours : turn.toolkit;
    const auto own = took - frame.inside;
    share.total += own;
    if (share.slowest.empty() || own > share.slowest_own) {
      share.slowest = std::move(frame.name);
      share.slowest_own = own;
    }
    if (!frames.empty()) return;
    const std::chrono::milliseconds limit(limit_ms_.load(std::memory_order_relaxed));
    // With a limit of 200 ms, 150 ms of the program's work beside 180 ms of the toolkit's prints
    // nothing, though the turn took 330 ms.
    for (const Share* part : {&turn.ours, &turn.toolkit})
      if (!part->slowest.empty() && part->total > limit)
        lines.push_back(stall_line(std::chrono::duration_cast<std::chrono::milliseconds>(part->total), part->slowest));
    turns_.erase(found);
    // Copied so that it can be called after the lock is released; an observer that opens a piece
    // itself needs that same lock.
    observer = observer_;
  }
  for (const std::string& line : lines) {
    std::fputs((line + "\n").c_str(), stderr);
    if (observer) observer(line);
  }
}

StallWatch::Piece::Piece(StallWatch& watch, std::string_view name, Clock::time_point start) {
  if (watch.on()) open(watch, Work::ours, name, start);
}

StallWatch::Piece::Piece(StallWatch& watch, std::string_view what, const std::source_location& origin) {
  if (watch.on()) open(watch, Work::ours, origin_name(what, origin), Clock::now());
}

StallWatch::Piece::Piece(StallWatch& watch, std::string_view what, std::string_view label) {
  if (watch.on()) open(watch, Work::ours, fmt::format("{} of {}", what, label), Clock::now());
}

StallWatch::Piece::Piece(StallWatch& watch, Work work, std::string_view name) {
  if (watch.on()) open(watch, work, name, Clock::now());
}

StallWatch::Piece::Piece(StallWatch& watch, Work work, std::string_view what, std::string_view label) {
  if (watch.on()) open(watch, work, fmt::format("{} of {}", what, label), Clock::now());
}

void StallWatch::Piece::open(StallWatch& watch, Work work, std::string_view name, Clock::time_point start) {
  // Held as a bare pointer, so the watch must outlive its pieces.
  watch_ = &watch;
  thread_ = std::this_thread::get_id();
  id_ = watch.begin(work, name, start);
}

StallWatch::Piece::~Piece() {
  // Passes the thread that made the piece, not the one destroying it, so end looks in the right
  // stack.
  if (watch_) watch_->end(id_, thread_);
}

}  // namespace orvane::shell
