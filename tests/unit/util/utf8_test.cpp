/*
 * Checks the UTF-8 helpers with tables of byte strings and expected results, covering decoding,
 * validation, counting, cutting, byte-limited prefixes, incomplete tails and encoding. Each test
 * loops over its own local table and uses EXPECT_EQ, so one failing row does not stop the rest.
 * The tests share only the replacement string.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace {

using namespace orvane;

// UTF-8 encoding of U+FFFD, three bytes long.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string R = kReplacement;
  // One replacement stands for the longest run that could still begin a valid character. E2 82
  // could, so it gives one; in E0 80 AF the 80 cannot follow E0, so each byte gives its own, three
  // in all. Literals such as "a\x80" "b" are split because a hex escape would otherwise take in
  // the b as another digit.
  const Case cases[] = {
      {"ascii", "plain", "plain"},
      {"korean", "\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80"},
      {"emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80" "b", "a" + R + "b"},
      {"two continuations", "\x80\x80", R + R},
      {"truncated three-byte at end", "a\xE2\x82", "a" + R},
      {"truncated three-byte before ascii", "\xE2\x82" "a", R + "a"},
      {"overlong two-byte", "\xC0\xAF", R + R},
      {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"F5 lead", "\xF5\x80", R + R},
      {"FF byte", "\xFF", R},
      {"truncated four-byte then valid", "\xF0\x9F\x98" "\xED\x95\x9C", R + "\xED\x95\x9C"},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::decode_lossy(c.input), c.expected) << c.name;
    // Decoding leaves valid input unchanged, so comparing input with expected also gives the
    // validity answer.
    EXPECT_EQ(utf8::is_valid(c.input), c.input == c.expected) << c.name;
    EXPECT_EQ(utf8::count_chars(c.input), utf8::count_chars(c.expected)) << c.name;
  }
}

TEST(Utf8, CountsAndCutsByCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t count;
    std::size_t cut;
    std::string first;
    std::string last;
  };
  // Cuts count characters, not bytes: three from the front of "mixed widths" take 1 + 2 + 3 bytes,
  // three from the back 2 + 3 + 4. Invalid bytes count as one but come back unreplaced.
  const Case cases[] = {
      {"empty", "", 0, 3, "", ""},
      {"ascii", "abcdef", 6, 2, "ab", "ef"},
      {"korean", "\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4", 3, 2, "\xEA\xB0\x80\xEB\x82\x98", "\xEB\x82\x98\xEB\x8B\xA4"},
      {"mixed widths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4, 3, "a\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"cut longer than text", "ab", 2, 10, "ab", "ab"},
      {"cut zero", "ab", 2, 0, "", ""},
      {"invalid counts once", "a\xFF" "b", 3, 2, "a\xFF", "\xFF" "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::count_chars(c.text), c.count) << c.name;
    EXPECT_EQ(utf8::first_chars(c.text, c.cut), c.first) << c.name;
    EXPECT_EQ(utf8::last_chars(c.text, c.cut), c.last) << c.name;
  }
}

TEST(Utf8, PrefixWithinBytesNeverSplitsACharacter) {
  const std::string text = "a\xEA\xB0\x80" "b";  // 1 + 3 + 1 bytes
  struct Case {
    std::size_t max_bytes;
    std::string expected;
  };
  // Limits 2 and 3 end inside the three-byte character, so the prefix falls back to "a".
  const Case cases[] = {{0, ""}, {1, "a"}, {2, "a"}, {3, "a"}, {4, "a\xEA\xB0\x80"}, {5, text}, {99, text}};
  for (const auto& c : cases) EXPECT_EQ(utf8::prefix_within_bytes(text, c.max_bytes), c.expected) << c.max_bytes;
}

TEST(Utf8, IncompleteTailIsOnlyAValidBeginning) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t expected;
  };
  // E0 80 gives 0 because no further byte could make it valid, whereas EA B0 needs just one more.
  const Case cases[] = {
      {"complete", "ab\xEA\xB0\x80", 0},
      {"one of three", "ab\xEA", 1},
      {"two of three", "ab\xEA\xB0", 2},
      {"three of four", "\xF0\x9F\x98", 3},
      {"invalid lead", "ab\xFF", 0},
      {"overlong start", "\xE0\x80", 0},
      {"lone continuation", "a\x80", 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::incomplete_tail_length(c.bytes), c.expected) << c.name;
}

TEST(Utf8, AppendsCodePoints) {
  struct Case {
    char32_t code_point;
    std::string expected;
  };
  // The last two rows are a surrogate and the first value past U+10FFFF, neither encodable.
  const Case cases[] = {{U'A', "A"}, {0xE9, "\xC3\xA9"}, {0xD55C, "\xED\x95\x9C"}, {0x1F600, "\xF0\x9F\x98\x80"},
                        {0xD800, kReplacement}, {0x110000, kReplacement}};
  for (const auto& c : cases) {
    std::string out;
    utf8::append_code_point(out, c.code_point);
    EXPECT_EQ(out, c.expected) << static_cast<unsigned>(c.code_point);
  }
}

}  // namespace
