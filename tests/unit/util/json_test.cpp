/*
 * Feeds small JSON texts to the parsers, the dump and the member and field readers, and compares
 * what they answer with exact values or error texts. Parsers come in pairs, sorted or
 * order-keeping and lenient or strict about repeated keys, so several tests run one text through
 * more than one of them and expect matching verdicts. Refusals arrive as results holding a text
 * that begins with "invalid JSON", not as exceptions. The tests share no state, and most walk a
 * table whose case name is printed on failure.
 */
#include "util/json.h"
#include "util/json_budget.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace orvane;

TEST(Json, DuplicateKeysAreRefusedAtAnyDepth) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  };
  // Keys are compared within one object only. Sibling objects may each hold "a", while in the last
  // case closing the inner object must bring back the outer one's keys, where "a" was already
  // seen.
  const Case cases[] = {
      {"distinct keys", R"({"a":1,"b":{"a":2}})", ""},
      {"same key in sibling objects", R"([{"a":1},{"a":2}])", ""},
      {"top level twice", R"({"a":1,"a":2})", "invalid JSON: duplicate key \"a\""},
      {"nested twice", R"({"outer":{"x":[{"k":1,"k":1}]}})", "invalid JSON: duplicate key \"k\""},
      {"after a closed object", R"({"a":{"b":1},"a":2})", "invalid JSON: duplicate key \"a\""},
  };
  for (const auto& c : cases) {
    auto plain = parse_json_unique_keys(c.text);
    auto ordered = parse_ordered_json_unique_keys(c.text);
    if (c.error.empty()) {
      // ASSERT ends the test on a refusal, because the comparison below dereferences the result.
      ASSERT_TRUE(plain.has_value()) << c.name << ": " << plain.error();
      ASSERT_TRUE(ordered.has_value()) << c.name;
      // Being strict must not alter an accepted text's value, so it is compared with the ordinary
      // parser's.
      EXPECT_EQ(*plain, *parse_json(c.text)) << c.name;
    } else {
      ASSERT_FALSE(plain.has_value()) << c.name;
      EXPECT_EQ(plain.error(), c.error) << c.name;
      ASSERT_FALSE(ordered.has_value()) << c.name;
      EXPECT_EQ(ordered.error(), c.error) << c.name;
    }
  }
  // The ordinary parser keeps the last value, which is why stored files use the strict one.
  EXPECT_EQ((*parse_json(R"({"a":1,"a":2})"))["a"], 2);
}

TEST(Json, SyntaxErrorsAreTextsNotExceptions) {
  // The empty text holds no value at all, and "1 2" holds a complete one followed by more, which
  // is refused too.
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "nul", "1 2"}) {
    auto strict = parse_json_unique_keys(text);
    auto plain = parse_json(text);
    ASSERT_FALSE(strict.has_value()) << text;
    ASSERT_FALSE(plain.has_value()) << text;
    // Only the start is compared, since the rest is the JSON library's own wording.
    EXPECT_TRUE(strict.error().starts_with("invalid JSON")) << strict.error();
    EXPECT_TRUE(plain.error().starts_with("invalid JSON")) << plain.error();
  }
}

TEST(Json, NestingPastTheLimitIsRefusedByEveryParser) {
  // The test's own copy of the bound; the error text expected below spells the same 256, so the
  // two change together.
  constexpr std::size_t kMaxJsonDepth = 256;
  // A depth of 2 with brackets gives "[[]]".
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"arrays at the limit", nested(kMaxJsonDepth, '[', ']'), true},
      {"arrays one past the limit", nested(kMaxJsonDepth + 1, '[', ']'), false},
      {"arrays 100,000 deep", nested(100000, '[', ']'), false},
      {"objects past the limit", [&] {
         std::string text;
         // Counting from 0 through 256 opens 257 objects, one past the limit, and the same number
         // of braces closes them around the 1.
         for (std::size_t i = 0; i <= kMaxJsonDepth; ++i) text += R"({"a":)";
         return text + "1" + std::string(kMaxJsonDepth + 1, '}');
       }(), false},
  };
  for (const Case& c : cases) {
    // These two answer the same result type and fit one array; the order-keeping parsers are
    // checked separately below.
    const Result<json> results[] = {parse_json(c.text), parse_json_unique_keys(c.text)};
    for (const auto& result : results) {
      EXPECT_EQ(result.has_value(), c.accepted) << c.name;
      // EXPECT does not stop the test, so the error is read only when there is one.
      if (!c.accepted && !result) {
        EXPECT_EQ(result.error(), "invalid JSON: nested deeper than 256 levels") << c.name;
      }
    }
    EXPECT_EQ(parse_ordered_json(c.text).has_value(), c.accepted) << c.name;
    EXPECT_EQ(parse_ordered_json_unique_keys(c.text).has_value(), c.accepted) << c.name;
  }
}

TEST(Json, TheBoundedParseRefusesAValueThatWouldHoldTooMuch) {
  struct Case {
    const char* name;
    std::string text;
    bool unique_keys;
    std::string expected;  // the value's dump, or the error
  };
  // Builds 1001 zeros in 2003 characters. The text is far shorter than the 16384 bytes allowed, so
  // a refusal must come from what the values would take in memory.
  std::string many = "[0";
  for (int i = 0; i < 1000; ++i) many += ",0";
  many += "]";
  const std::vector<Case> cases = {
      {"within its budget", R"({"a":[1,2]})", false, R"({"a":[1,2]})"},
      {"a thousand numbers past 16 KiB", many, false, "invalid JSON: its values would take more than 16384 bytes"},
      {"the same with unique keys", many, true, "invalid JSON: its values would take more than 16384 bytes"},
      {"a repeated key is still refused", R"({"a":1,"a":2})", true, "invalid JSON: duplicate key \"a\""},
      {"and still a syntax fault first", "[0,", false, "invalid JSON: [json.exception.parse_error.101]"},
  };
  for (const Case& c : cases) {
    const auto value = c.unique_keys ? parse_json_unique_keys_within(c.text, 16 << 10) : parse_json_within(c.text, 16 << 10);
    const std::string got = value ? dump_json(*value) : value.error();
    // A prefix is enough because the parser's message continues after its error number.
    EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
  }
}

TEST(Json, KeyOrderSortedOrKept) {
  // The keys are out of alphabetical order on purpose, so sorting and keeping give different
  // dumps.
  const std::string text = R"({"zeta":1,"alpha":2,"mid":3})";
  EXPECT_EQ(dump_json(*parse_json(text)), R"({"alpha":2,"mid":3,"zeta":1})");
  EXPECT_EQ(dump_json(*parse_ordered_json(text)), text);
  EXPECT_EQ(dump_json(*parse_ordered_json_unique_keys(text)), text);
}

TEST(Json, DumpReplacesInvalidUtf8InsteadOfThrowing) {
  // The byte FF can't occur in UTF-8. The literal is split because "b" is a hex digit and would
  // otherwise be read as part of the escape.
  json value = {{"text", std::string("a\xFF" "b")}};
  EXPECT_EQ(dump_json(value), "{\"text\":\"a\xEF\xBF\xBD" "b\"}");
  // The second argument is the indent, one space for each level.
  EXPECT_EQ(dump_json(json::parse(R"({"a":[1,2]})"), 1), "{\n \"a\": [\n  1,\n  2\n ]\n}");
}

TEST(Json, MembersPointIntoTheObject) {
  // In this library a braced list of pairs that each start with a string becomes an object, and so
  // does the nested one under "o".
  const json object = {{"s", "x"}, {"n", 1}, {"null", nullptr}, {"o", {{"inner", "y"}}}};
  struct Case {
    const char* name;
    json value;
    const char* key;
    bool has_member;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"text", object, "s", true, "x"},
      {"number is no text", object, "n", true, std::nullopt},
      {"null is a member but no text", object, "null", true, std::nullopt},
      {"object is no text", object, "o", true, std::nullopt},
      {"missing", object, "missing", false, std::nullopt},
      {"array is no object", json::array({"s"}), "s", false, std::nullopt},
      {"text is no object", json("s"), "s", false, std::nullopt},
      {"null is no object", json(nullptr), "s", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const json* found = member(c.value, c.key);
    EXPECT_EQ(found != nullptr, c.has_member) << c.name;
    if (found) {
      // Equal addresses show that no copy is made, so the pointer is good only while the object
      // lives and stays unchanged.
      EXPECT_EQ(found, &c.value.at(c.key)) << c.name;
    }
    const std::string* text = string_member(c.value, c.key);
    // A null pointer becomes nullopt, so one comparison covers both found and absent text.
    EXPECT_EQ(text ? std::optional<std::string>(*text) : std::nullopt, c.text) << c.name;
    if (text) {
      EXPECT_EQ(text, &c.value.at(c.key).get_ref<const std::string&>()) << c.name;
    }
  }
}

TEST(Json, FieldReadersAnswerOnlyTheRightType) {
  // The value of "big" is 2^64 - 1, which fits an unsigned 64-bit integer but no signed one, so
  // int_field answers nothing instead of a wrapped number.
  const json object = json::parse(R"({"s":"x","b":true,"i":-3,"u":7,"f":1.5,"n":null,"big":18446744073709551615})");
  EXPECT_EQ(string_field(object, "s"), "x");
  EXPECT_EQ(string_field(object, "b"), std::nullopt);
  EXPECT_EQ(string_field(object, "n"), std::nullopt);
  EXPECT_EQ(string_field(object, "missing"), std::nullopt);
  EXPECT_EQ(bool_field(object, "b"), true);
  EXPECT_EQ(bool_field(object, "i"), std::nullopt);
  EXPECT_EQ(int_field(object, "i"), -3);
  EXPECT_EQ(int_field(object, "u"), 7);
  EXPECT_EQ(int_field(object, "f"), std::nullopt);
  EXPECT_EQ(int_field(object, "big"), std::nullopt);
  EXPECT_EQ(uint_field(object, "u"), 7u);
  EXPECT_EQ(uint_field(object, "i"), std::nullopt);
  EXPECT_EQ(uint_field(object, "big"), 18446744073709551615ull);
  EXPECT_EQ(number_field(object, "f"), 1.5);
  // Unlike int_field, which refuses 1.5, number_field takes integers and fractions alike.
  EXPECT_EQ(number_field(object, "i"), -3.0);
  EXPECT_EQ(string_field(json::array({1}), "s"), std::nullopt);
}

TEST(Json, TheKindedParseKeepsTheTextAndNamesTheDetail) {
  struct Case {
    const char* name;
    std::string text;
    JsonFault kind;
    std::string detail_start;
  };
  // The 300 brackets are never closed, so that text is a syntax fault as well; the expected detail
  // shows that the depth bound is reported first.
  const Case cases[] = {
      {"syntax", "{", JsonFault::detailed, "[json.exception.parse_error.101]"},
      {"too deep", std::string(300, '['), JsonFault::detailed, "nested deeper than 256 levels"},
  };
  for (const Case& c : cases) {
    auto kinded = parse_json_kinded(c.text);
    ASSERT_FALSE(kinded) << c.name;
    EXPECT_EQ(kinded.error().kind, c.kind) << c.name;
    EXPECT_EQ(kinded.error().text, parse_json(c.text).error()) << c.name << ": the text is parse_json's";
    EXPECT_EQ(kinded.error().text, "invalid JSON: " + std::string(json_fault_detail(kinded.error()))) << c.name;
    EXPECT_TRUE(json_fault_detail(kinded.error()).starts_with(c.detail_start)) << c.name;
  }
  // Built by hand, since the parses above yield only the detailed kind.
  const Kinded<JsonFault> bare(JsonFault::unnamed, "invalid JSON");
  EXPECT_EQ(json_fault_detail(bare), "invalid JSON") << "no detail: the whole text";
  EXPECT_EQ(*parse_json_kinded(R"({"a":1})"), json({{"a", 1}}));
}

}  // namespace
