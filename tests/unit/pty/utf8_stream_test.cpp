/*
 * Feeds reads to a fresh Utf8Stream per case and checks what each push returns: a character cut at
 * a read's end is held back until its remaining bytes come, while invalid bytes turn into U+FFFD.
 */
#include "pty/utf8_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::pty {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

TEST(Utf8Stream, CutsReadsIntoWholeText) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> texts;  // one per read
  };
  const std::string han = "\xED\x95\x9C";  // 한, U+D55C
  const std::string r = kReplacement;
  // A bad byte earlier in a read ends the holding back: FF ED gives two replacements at once, so
  // 95 9C then arrive without their lead byte and give two more.
  const Case cases[] = {
      {"plain text", {"ls\r\n"}, {"ls\r\n"}},
      {"한 split 1+2", {han.substr(0, 1), han.substr(1)}, {"", han}},
      {"한 split 2+1", {"a" + han.substr(0, 2), han.substr(2) + "b"}, {"a", han + "b"}},
      {"0xFF with its neighbours", {"a\xFF" "b"}, {"a" + r + "b"}},
      {"a bad byte before a split 3-byte one", {"\xFF" + han.substr(0, 1), han.substr(1)}, {r + r, r + r}},
      {"a cut character stays cut across reads", {han.substr(0, 1), "", han.substr(1, 1), han.substr(2)},
       {"", "", "", han}},
      {"a lone continuation byte", {"\x80" "x"}, {r + "x"}},
  };
  for (const auto& c : cases) {
    Utf8Stream stream;
    for (std::size_t i = 0; i < c.reads.size(); ++i)
      EXPECT_EQ(stream.push(c.reads[i]), c.texts[i]) << c.name << ", read " << i;
  }
}

}  // namespace
}  // namespace orvane::pty
