// Clipping counts characters, never bytes, and keeps head and tail whole.
#include <gtest/gtest.h>

#include "agent/clip.h"
#include "util/utf8.h"

namespace orvane {
namespace {

std::string repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Builds the expected result of a clip: head, marker line, tail. The marker comes on top of the
// limit, so at limit 10 the output holds ten characters of the input plus the marker. The number
// in it counts omitted characters, not bytes.
std::string joined(const std::string& head, std::size_t omitted, const std::string& tail) {
  return head + "\n… (" + std::to_string(omitted) + " characters omitted) …\n" + tail;
}

TEST(Clip, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const std::string digits = "0123456789";
  // Each end keeps limit / 2 characters, rounded down, so an odd limit gives one up: 12 characters
  // at limit 11 leave 5 + 5 and report 2 omitted. A combining mark is a character of its own:
  // three accented letters make 6, and limit 4 omits 2.
  const Case cases[] = {
      {"exactly the limit", "abcdefghij", 10, "abcdefghij"},
      {"under the limit", "abc", 10, "abc"},
      {"one over an even limit", "abcdefghijk", 10, joined("abcde", 1, "ghijk")},
      {"one over an odd limit", "abcdefghijkl", 11, joined("abcde", 2, "hijkl")},
      {"Korean at the limit", "가나다라", 4, "가나다라"},
      {"Korean one over", "가나다라마", 4, joined("가나", 1, "라마")},
      {"emoji", repeat("😀", 7), 6, joined("😀😀😀", 1, "😀😀😀")},
      {"combining marks count apart", "e\u0301e\u0301e\u0301", 4, joined("e\u0301", 2, "e\u0301")},
      {"limit 200 of 10,000", repeat("a", 5000) + repeat("b", 5000), 200,
       joined(repeat("a", 100), 9800, repeat("b", 100))},
      {"odd limit 2,001 keeps 1,000 at each end", repeat("가", 1500) + repeat("z", 1500), 2001,
       joined(repeat("가", 1000), 1000, repeat("z", 1000))},
      {"empty", "", 0, ""},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(agent::clip(item.text, item.limit), item.expected) << item.name;
  }
}

TEST(Clip, NeverSplitsASequenceAroundTheLimit) {
  // Mixed widths (1 to 4 bytes) at every limit around the text's length.
  const std::string text = repeat("a가é😀", 50);  // 200 characters
  // The text is 200 characters but 500 bytes, so a limit compared with the byte length would also
  // clip at 200 to 205, where the text must come back unchanged.
  for (std::size_t limit = 4; limit <= 205; ++limit) {
    const std::string clipped = agent::clip(text, limit);
    EXPECT_TRUE(utf8::is_valid(clipped)) << "limit " << limit;
    if (limit >= 200) {
      EXPECT_EQ(clipped, text) << "limit " << limit;
    } else {
      const std::size_t half = limit / 2;
      EXPECT_EQ(utf8::first_chars(clipped, half), utf8::first_chars(text, half)) << "limit " << limit;
      EXPECT_EQ(utf8::last_chars(clipped, half), utf8::last_chars(text, half)) << "limit " << limit;
      // The count follows from the two halves, not from the limit: at limit 5 half is 2, and the
      // marker must say 196, not 195.
      EXPECT_NE(clipped.find("(" + std::to_string(200 - 2 * half) + " characters omitted)"),
                std::string::npos) << "limit " << limit;
    }
  }
}

}  // namespace
}  // namespace orvane
