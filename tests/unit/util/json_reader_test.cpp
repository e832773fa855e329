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

// What the value holds is counted as it is built, so a short text of tiny
// values is refused where its value passes the bound, not by its length: a
// few MiB of them would build many times that.
TEST(JsonReader, WhatTheValueHoldsIsBoundedAsItIsBuilt) {
  const auto joined = [](std::string_view item, std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += item;
    }
    return text + "]";
  };
  std::string keys = "{";
  for (std::size_t i = 0; i < 100'000; ++i) keys += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  keys += "}";
  const std::string long_text = "[\"" + std::string(std::size_t{1} << 20, 'a') + "\"]";
  struct Case {
    const char* name;
    const std::string& text;
    std::size_t max_built;
    bool read;
  };
  const std::string tiny = joined("0", 2'000'000);
  const std::string empty_arrays = joined("[]", 1'000'000);
  const Case cases[] = {
      {"4 MB of tiny numbers past 16 MiB", tiny, std::size_t{16} << 20, false},
      {"the same under 128 MiB", tiny, std::size_t{128} << 20, true},
      {"3 MB of empty arrays past 16 MiB", empty_arrays, std::size_t{16} << 20, false},
      {"a long text counts its bytes", long_text, std::size_t{1} << 20, false},
      {"and fits a bound above them", long_text, std::size_t{2} << 20, true},
      {"a member counts its key and node", keys, std::size_t{8} << 20, false},
      {"and fits a bound above them", keys, std::size_t{32} << 20, true},
  };
  for (const Case& c : cases) {
    for (const DuplicateKeys duplicates : {DuplicateKeys::keep_last, DuplicateKeys::refuse}) {
      auto value = json_reader::read<json>(c.text, {.max_depth = 8, .duplicates = duplicates, .max_built = c.max_built});
      EXPECT_EQ(value.has_value(), c.read) << c.name;
      if (!value) EXPECT_EQ(value.error().fault, Fault::too_large) << c.name;
    }
  }
}

}  // namespace
