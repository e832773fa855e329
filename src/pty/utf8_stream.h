// Cuts a terminal's output bytes into whole UTF-8 text, one read at a time:
// a character split between two reads comes out whole with the second.
#pragma once

#include <string>
#include <string_view>

namespace orvane::pty {

class Utf8Stream {
 public:
  // Appends `bytes` and answers the text that is ready (possibly empty):
  // - all of it when the held bytes are valid UTF-8;
  // - when the only fault is a character cut short at the end (1 to 3
  //   bytes), the valid text before it, keeping the cut bytes for later;
  // - otherwise all held bytes with every invalid sequence, a cut one at the
  //   end included, as U+FFFD.
  // Never fails.
  std::string push(std::string_view bytes);

 private:
  std::string buf_;  // at most an incomplete sequence between calls
};

}  // namespace orvane::pty
