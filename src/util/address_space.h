// The bound a helper program puts on its own address space, so that a
// runaway allocation fails in that run (std::bad_alloc, or a library's "out
// of memory") instead of pressing the whole machine.
#pragma once

#include <sys/resource.h>

namespace orvane::address_space {

// Lowers the soft RLIMIT_AS to `bytes` (never raises it). Does nothing under
// the address sanitizer, which reserves far more address space than it uses.
inline void bound(rlim_t bytes) {
#if !defined(__SANITIZE_ADDRESS__)
  struct rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= bytes) return;
  limit.rlim_cur = bytes;
  (void)::setrlimit(RLIMIT_AS, &limit);
#else
  (void)bytes;
#endif
}

}  // namespace orvane::address_space
