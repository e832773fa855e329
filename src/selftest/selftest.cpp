#include "selftest/selftest.h"

#include <cstdio>

namespace orvane::selftest {

// The checks come with the self-test itself; until then the self-test reports
// one failure, creating and deleting nothing.
int run_cli(const std::vector<std::string>&) {
  std::fputs("self-test: not available in this build\n", stdout);
  std::fflush(stdout);
  return 1;
}

}  // namespace orvane::selftest
