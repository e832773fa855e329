// The thread rules the platform states, checked where they apply: the event
// loop's thread carries a mark while the loop runs; work that waits for
// another thread must never run there, and the GTK layer's main-thread entry
// points must run nowhere else. A broken rule is a fault of the program, so
// the check ends it at once in every build (an assert would vanish from the
// release build), naming the rule and the place.
#pragma once

#include <string_view>

namespace orvane::rt {

// Marks the calling thread as the event loop's for the mark's life (the
// platforms' `run`). Not copyable; marks nest.
class MainThreadMark {
 public:
  MainThreadMark();
  ~MainThreadMark();
  MainThreadMark(const MainThreadMark&) = delete;
  MainThreadMark& operator=(const MainThreadMark&) = delete;

 private:
  bool was_marked_;
};

// Whether the calling thread carries the mark.
bool on_main_thread();

// Writes "orvane: thread rule broken: {rule} ({where})" to stderr and aborts.
[[noreturn]] void thread_rule_broken(std::string_view rule, std::string_view where);

// Work that waits for the blocking pool never runs on the event loop's thread.
inline void expect_off_main_thread(std::string_view where) {
  if (on_main_thread()) thread_rule_broken("waits on the main thread", where);
}

}  // namespace orvane::rt
