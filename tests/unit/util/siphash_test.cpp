// SipHash-1-3 with zero keys against Python 3.11's hash() of the same bytes
// under PYTHONHASHSEED=0 (taken modulo 2^64), and streaming in pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json.h"
#include "support/python_hash.h"
#include "util/siphash.h"

namespace orvane {
namespace {

struct Case {
  std::string name;
  std::string bytes;
};

std::vector<Case> cases() {
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  return {
      {"one byte", "a"},
      {"seven bytes", "abcdefg"},
      {"one block", "abcdefgh"},
      {"block and a bit", "abcdefghi"},
      {"path with marker and flags", std::string("src/app.ts\xff\x80\x00\x00\x00", 15)},
      {"korean", "\xed\x95\x9c\xea\xb8\x80 \xed\x8c\x8c\xec\x9d\xbc"},
      {"every byte value", all_bytes},
      {"long", std::string(1000, 'z')},
  };
}

std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// Python's hash of each case's bytes modulo 2^64, in decimal, in case order.
std::vector<std::string> python_hashes(const std::vector<Case>& all) {
  json hex = json::array();
  for (const auto& one : all) hex.push_back(hex_of(one.bytes));
  return ::test_support::run_python_hashseed0(
      "import json, sys\n"
      "for h in json.loads(sys.argv[1]): print(hash(bytes.fromhex(h)) % 2**64)\n",
      {dump_json(hex)});
}

TEST(SipHash13, MatchesPythonHashOfBytes) {
  const auto all = cases();
  const auto expected = python_hashes(all);
  ASSERT_EQ(expected.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    SipHasher13 hasher;
    hasher.write(all[i].bytes);
    EXPECT_EQ(std::to_string(hasher.finish()), expected[i]) << all[i].name;
  }
}

TEST(SipHash13, PiecesHashLikeTheWhole) {
  for (const auto& one : cases()) {
    SipHasher13 whole;
    whole.write(one.bytes);
    for (std::size_t piece : {1u, 3u, 7u, 9u}) {
      SipHasher13 pieces;
      for (std::size_t at = 0; at < one.bytes.size(); at += piece)
        pieces.write(std::string_view(one.bytes).substr(at, piece));
      EXPECT_EQ(pieces.finish(), whole.finish()) << one.name << " in pieces of " << piece;
    }
  }
}

TEST(SipHash13, IntegersAreLittleEndianBytes) {
  SipHasher13 integers;
  integers.write_u8(0xFF);
  integers.write_u32_le(0x01020304u);
  integers.write_u64_le(0x0102030405060708ull);
  integers.write_u128_le((static_cast<unsigned __int128>(9) << 64) | 10u);
  SipHasher13 bytes;
  bytes.write(std::string("\xff\x04\x03\x02\x01\x08\x07\x06\x05\x04\x03\x02\x01"
                          "\x0a\x00\x00\x00\x00\x00\x00\x00\x09\x00\x00\x00\x00\x00\x00\x00",
                          29));
  EXPECT_EQ(integers.finish(), bytes.finish());
}

TEST(SipHash13, KnownValues) {
  // SipHash-1-3 with zero keys over the empty input and over 0..14, fed whole
  // and in uneven pieces.
  SipHasher13 empty;
  EXPECT_EQ(empty.finish(), 0xd1fba762150c532cULL);
  std::string bytes;
  for (int i = 0; i < 15; ++i) bytes += static_cast<char>(i);
  SipHasher13 whole;
  whole.write(bytes);
  SipHasher13 pieces;
  pieces.write(bytes.substr(0, 3));
  pieces.write(bytes.substr(3, 9));
  pieces.write(bytes.substr(12));
  EXPECT_EQ(whole.finish(), pieces.finish());
}

}  // namespace
}  // namespace orvane
