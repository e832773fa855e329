// What one self-test check found: whether it passed, and what it saw.
#pragma once

#include <string>

namespace orvane::selftest {

struct Verdict {
  bool passed = false;
  std::string detail;
};

}  // namespace orvane::selftest
