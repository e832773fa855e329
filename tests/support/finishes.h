// Runs a step that could wait for ever (a read of a FIFO, say) in a forked
// child that an alarm ends, so a hang fails the test instead of holding it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace orvane::test_support {

// Whether `step` ends within ten seconds with the child exiting 0 (the step
// may call _exit with another status to report a wrong answer).
inline bool finishes(const std::function<void()>& step) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);
    step();
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace orvane::test_support

namespace test_support = orvane::test_support;
