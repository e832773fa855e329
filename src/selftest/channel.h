// A channel from detached reader threads to the self-test's main thread. The
// receiver waits with a time limit; once every sender is gone and nothing is
// queued a wait ends at once. Shared by reference counting, so a reader that
// outlives its run still has somewhere to send (nobody reads it any more).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::selftest {

class TextChannel {
 public:
  explicit TextChannel(int senders) : senders_(senders) {}

  void send(std::string text) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(text));
    }
    changed_.notify_all();
  }

  // A sender says it will send no more.
  void sender_done() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    changed_.notify_all();
  }

  // The next text within `timeout`; nothing when it ran out or every sender
  // is gone with nothing left.
  std::optional<std::string> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return !queue_.empty() || senders_ <= 0; });
    if (queue_.empty()) return std::nullopt;
    std::string text = std::move(queue_.front());
    queue_.pop_front();
    return text;
  }

  // True when every sender is gone and nothing is queued.
  bool drained() {
    std::lock_guard lock(mutex_);
    return senders_ <= 0 && queue_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  int senders_;
};

}  // namespace orvane::selftest
