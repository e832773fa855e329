// A revert's commit id as an order names it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "gitsync/gitsync.h"

namespace orvane::gitsync {
namespace {

TEST(RevertId, ParsedAsUpToFortyHexDigits) {
  struct Case {
    std::string sha;
    std::optional<std::string> hex;  // nullopt: refused
  };
  const std::string full = "0123456789abcdef0123456789abcdef01234567";
  // A short id is filled with zeros on the right: "abc" has 3 digits, so 37 zeros bring it to 40.
  // Upper case is read as lower case, while 41 digits, a non-hex letter or a space inside is
  // refused.
  const Case cases[] = {
      {full, full},
      {"0123456789ABCDEF0123456789ABCDEF01234567", full},
      {"abc", "abc" + std::string(37, '0')},
      {full + "8", std::nullopt},
      {"xyz", std::nullopt},
      {"12 4", std::nullopt},
  };
  for (const auto& c : cases) {
    auto id = parse_revert_id(c.sha);
    if (c.hex) {
      ASSERT_TRUE(id) << c.sha;
      EXPECT_EQ(gitsync::to_hex(*id), *c.hex) << c.sha;
    } else {
      ASSERT_FALSE(id) << c.sha;
      // The message repeats the input exactly as given.
      EXPECT_EQ(id.error(), "revert: bad commit id " + c.sha);
    }
  }
}

}  // namespace
}  // namespace orvane::gitsync
