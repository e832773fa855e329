/*
 * Races a step under test by exchanging a name with a prepared link from a thread of its own. The
 * constructor makes the link, then starts one of two loops; both swap through exchange(), whose
 * count tells the destructor whether the name must be put back.
 */
#include "support/swapper.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace orvane::test_support {

namespace fs = std::filesystem;

Swapper::Swapper(fs::path name, const fs::path& elsewhere, fs::path spare, When when)
    : name_(std::move(name)), spare_(std::move(spare)) {
  // Made before the thread starts: RENAME_EXCHANGE fails unless both names exist.
  fs::create_directory_symlink(elsewhere, spare_);
  if (when == When::first_other_open) {
    // Watched before the step starts, so its first open is seen.
    watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch_ < 0 || ::inotify_add_watch(watch_, name_.parent_path().c_str(), IN_OPEN) < 0) {
      throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
    }
    thread_ = std::thread([this] { at_first_other_open(); });
  } else {
    thread_ = std::thread([this] { again_and_again(); });
  }
}

Swapper::~Swapper() {
  stop_ = true;
  // Joined first, so nothing uses the watch or swaps once they are touched below. After 3 swaps
  // the link stands at the name, and a fourth restores it.
  thread_.join();
  if (watch_ >= 0) ::close(watch_);
  if (swaps_ % 2 == 1) exchange();  // the name as it was found
}

bool Swapper::exchange() {
  if (::renameat2(AT_FDCWD, name_.c_str(), AT_FDCWD, spare_.c_str(), RENAME_EXCHANGE) != 0) return false;
  ++swaps_;
  return true;
}

void Swapper::at_first_other_open() {
  const std::string own = name_.filename().string();
  alignas(inotify_event) std::array<char, 4096> buffer;
  while (!stop_) {
    pollfd ready{watch_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stop_ when nothing is opened.
    if (::poll(&ready, 1, 20) <= 0) continue;
    const ssize_t got = ::read(watch_, buffer.data(), buffer.size());
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Opening the watched folder itself gives an event without a name, which must not set off
      // the swap.
      const std::string_view opened = event->len > 0 ? std::string_view(event->name) : std::string_view();
      if (!opened.empty() && opened != own) {
        exchange();
        return;
      }
    }
  }
}

void Swapper::again_and_again() {
  while (!stop_) {
    exchange();
    std::this_thread::yield();
  }
}

}  // namespace orvane::test_support
