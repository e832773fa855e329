/*
 * Buffers a repository step's log lines in one process-wide, mutex-guarded store until they are
 * taken, which empties it for the next step. Lines past the limit are only counted.
 */
#include "gitsync/step_log.h"

#include <fmt/format.h>

#include "util/mutex.h"

namespace orvane::gitsync {
namespace {

class StepLog {
 public:
  void add(std::string line) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    // The last place is reserved for the counting line: with a limit of 16, 15 lines are kept, and
    // a 16th comes out as "1 more line".
    if (lines_.size() + 1 < kStepLogLines) {
      lines_.push_back(std::move(line));
    } else {
      ++more_;
    }
  }
  std::vector<std::string> take() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::vector<std::string> lines = std::move(lines_);
    // A moved-from vector's content is unspecified, so it is emptied explicitly.
    lines_.clear();
    if (more_ == 1) lines.push_back("repository: 1 more line like these");
    if (more_ > 1) lines.push_back(fmt::format("repository: {} more lines like these", more_));
    more_ = 0;
    return lines;
  }

 private:
  Mutex mutex_;
  std::vector<std::string> lines_ GUARDED_BY(mutex_);
  std::size_t more_ GUARDED_BY(mutex_) = 0;
};

// Never destroyed: a step's thread may still add a line while the process
// ends.
StepLog& step_log() {
  static StepLog* const log = new StepLog();
  return *log;
}

}  // namespace

void note_for_activity_log(std::string line) { step_log().add(std::move(line)); }

std::vector<std::string> take_activity_log_notes() { return step_log().take(); }

}  // namespace orvane::gitsync
