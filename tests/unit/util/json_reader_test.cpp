// The one JSON reader's rules, as each caller asks for them: a repeated key
// kept, refused or marked, and the nesting bound at its edge.
#include "util/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace orvane;
using json_reader::DuplicateKeys;
using json_reader::Fault;

TEST(JsonReader, ARepeatedKeyIsKeptRefusedOrMarked) {
  struct Case {
    const char* name;
    std::string text;
    DuplicateKeys duplicates;
    std::optional<Fault> fault;  // none: read
    std::string expected;        // the value's dump (the mark shown as U+FFFD), or the refusal's detail
  };
  const Case cases[] = {
      {"kept: the later value stands", R"({"a":1,"a":2})", DuplicateKeys::keep_last, std::nullopt, R"({"a":2})"},
      {"refused, with the key", R"({"b":{"a":1,"a":2}})", DuplicateKeys::refuse, Fault::duplicate_key, "a"},
      {"refused only within one object", R"([{"a":1},{"a":2}])", DuplicateKeys::refuse, std::nullopt,
       R"([{"a":1},{"a":2}])"},
      {"marked in the object that repeats", R"({"o":{"a":1,"a":2},"p":{"a":3}})", DuplicateKeys::mark, std::nullopt,
       "{\"o\":{\"a\":2,\"\xEF\xBF\xBD\":true},\"p\":{\"a\":3}}"},
      {"a syntax fault carries the parser's text", R"({"a":})", DuplicateKeys::refuse, Fault::syntax,
       "[json.exception.parse_error.101]"},
  };
  for (const Case& c : cases) {
    auto value = json_reader::read<json>(c.text, {.max_depth = 8, .duplicates = c.duplicates});
    if (!c.fault) {
      ASSERT_TRUE(value) << c.name << ": " << value.error().detail;
      EXPECT_EQ(dump_json(*value), c.expected) << c.name;
      continue;
    }
    ASSERT_FALSE(value) << c.name;
    EXPECT_EQ(value.error().fault, *c.fault) << c.name;
    EXPECT_TRUE(value.error().detail.starts_with(c.expected)) << c.name << ": " << value.error().detail;
  }
}

TEST(JsonReader, NestingIsBoundedAtMaxDepth) {
  struct Case {
    const char* name;
    std::size_t open;
    bool read;
  };
  const Case cases[] = {
      {"at the bound", 4, true},
      {"one past it", 5, false},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(c.open, '[') + std::string(c.open, ']');
    auto value = json_reader::read<ordered_json>(text, {.max_depth = 4});
    EXPECT_EQ(value.has_value(), c.read) << c.name;
    if (!value) {
      EXPECT_EQ(value.error().fault, Fault::too_deep) << c.name;
    }
  }
}

}  // namespace
