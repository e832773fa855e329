#include "lib/run.h"

#include <cstdio>

namespace orvane::lib {

int run(int argc, char** argv) {
  std::fputs("orvane: not built yet\n", stderr);
  return 1;
}

}  // namespace orvane::lib
