#include "util/main_thread.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orvane::rt {

namespace {
// Per thread, so it is no shared state: only the loop's own thread sets it.
thread_local bool marked = false;
}  // namespace

MainThreadMark::MainThreadMark() : was_marked_(std::exchange(marked, true)) {}

MainThreadMark::~MainThreadMark() { marked = was_marked_; }

bool on_main_thread() { return marked; }

void thread_rule_broken(std::string_view rule, std::string_view where) {
  std::fprintf(stderr, "orvane: thread rule broken: %.*s (%.*s)\n", static_cast<int>(rule.size()), rule.data(),
               static_cast<int>(where.size()), where.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace orvane::rt
