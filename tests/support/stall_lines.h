// The lines a stall watch reports, gathered from whatever thread stalled.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "shell/stall_watch.h"

namespace orvane::test_support {

class StallLines {
 public:
  shell::StallWatch::Observer observer() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace orvane::test_support
