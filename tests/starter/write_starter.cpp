// Test tool: writes the starter project into a folder with a title, through
// the same code the application uses (template::write_starter).
//   orvane-starter-write FOLDER TITLE
#include <cstdio>

#include "template/template.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvane-starter-write FOLDER TITLE\n");
    return 2;
  }
  if (auto written = orvane::template_::write_starter(argv[1], argv[2]); !written) {
    std::fprintf(stderr, "starter: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
