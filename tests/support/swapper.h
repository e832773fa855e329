// A racer for the tests of steps that read a folder another process may
// change at any moment: a thread that swaps a name for a symbolic link to a
// folder elsewhere (one atomic exchange, so the name is never missing).
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <thread>

#include "util/fd.h"

namespace orvane::test_support {

class Swapper {
 public:
  enum class When {
    // Once, as soon as something other than the name itself is opened in
    // the name's folder (watched with inotify): the step is past its
    // listing and reading another entry.
    first_other_open,
    // Back and forth, without pause, until the swapper ends.
    again_and_again,
  };

  // Swaps `name` with a link to `elsewhere`, made at `spare` (a path on the
  // same file system, outside what the step reads). Ending, it puts the name
  // back as it found it.
  Swapper(std::filesystem::path name, const std::filesystem::path& elsewhere, std::filesystem::path spare,
          When when);
  ~Swapper();
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

  // Exchanges made so far.
  std::size_t swaps() const { return swaps_.load(); }

 private:
  void at_first_other_open();
  void again_and_again();
  bool exchange();

  std::filesystem::path name_;
  std::filesystem::path spare_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> swaps_{0};
  int watch_ = -1;
  std::thread thread_;
};

// The two ways open_beneath confines, for a race test to run both.
struct ConfiningWay {
  const char* name;
  bool kernel;  // openat2 asked, or the folders walked by hand
};
inline constexpr ConfiningWay kConfiningWays[] = {{"openat2", true}, {"walked by hand", false}};

// Confines by `way` for the scope, then as before.
class ConfineBy {
 public:
  explicit ConfineBy(const ConfiningWay& way) { set_beneath_uses_openat2(way.kernel); }
  ~ConfineBy() { set_beneath_uses_openat2(before_); }
  ConfineBy(const ConfineBy&) = delete;
  ConfineBy& operator=(const ConfineBy&) = delete;

 private:
  bool before_ = beneath_uses_openat2();
};

}  // namespace orvane::test_support
