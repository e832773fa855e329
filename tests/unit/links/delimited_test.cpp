// Delimited text: the delimiter, the forgiving CSV reader, typed columns,
// header keys, and the JSON text with one object per line.
#include "links/delimited.h"
#include "links_support.h"

namespace orvane::links {
namespace {

// Only the first line is counted, so "x\na,b,c,d" finds no commas. On a tie the semicolon beats
// the comma, as does the tab, and with nothing to count the semicolon is the answer. Quotes are
// not considered: "a,b,c";d has two commas against one semicolon.
TEST(Delimiter, FirstLineCounts) {
  struct Case {
    const char* text;
    char expected;
  };
  const Case cases[] = {
      {"a;b;c", ';'},         {"a,b,c", ','},       {"a,b;c", ';'},          {"abc", ';'},
      {"", ';'},              {"a\tb\tc,d", '\t'},  {"a,b\tc", '\t'},         {"x\na,b,c,d", ';'},
      {"\"a,b,c\";d\n", ','}, {"a,b\r\nc;d;e;f", ','},
  };
  for (const Case& c : cases) EXPECT_EQ(delimiter(c.text), c.expected) << c.text;
}

TEST(ParseCsv, Rules) {
  struct Case {
    const char* name;
    const char* text;
    char delimiter;
    TextRows expected;
  };
  // Quotes open only at the start of a field; later ones are ordinary characters. Text after a
  // closing quote joins the field, and an unclosed quote runs to the end. A row of nothing but
  // blank fields is dropped, while blanks within other rows are kept.
  const Case cases[] = {
      {"CRLF lines", "a,b\r\nc,d\r\n", ',', {{"a", "b"}, {"c", "d"}}},
      {"CR alone", "a\rb", ',', {{"a"}, {"b"}}},
      {"quoted line break", "\"x\ny\",z\n", ',', {{"x\ny", "z"}}},
      {"line of commas dropped", "a,b\n,,\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
      {"blank fields dropped anywhere", " , \na\n", ',', {{"a"}}},
      {"quote inside a field", "ab\"c,d", ',', {{"ab\"c", "d"}}},
      {"text after a closing quote", "\"ab\"c,d", ',', {{"abc", "d"}}},
      {"doubled quotes", "\"say \"\"hi\"\"\",x", ',', {{"say \"hi\"", "x"}}},
      {"open quotes at the end", "\"abc", ',', {{"abc"}}},
      {"delimiter inside quotes", "\"a;b\";c", ';', {{"a;b", "c"}}},
      {"fields never trimmed", " a , b ", ',', {{" a ", " b "}}},
      {"uneven rows", "a,b,c\nd\n", ',', {{"a", "b", "c"}, {"d"}}},
      {"trailing empty field", "a,\nb,c", ',', {{"a", ""}, {"b", "c"}}},
      {"tab", "a\tb", '\t', {{"a", "b"}}},
      {"empty", "", ',', {}},
      {"Korean", "이름,점수\n김,90\n", ',', {{"이름", "점수"}, {"김", "90"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_csv(c.text, c.delimiter), c.expected) << c.name;
}

TEST(PlainNumber, Table) {
  struct Case {
    const char* text;
    const char* expected;  // JSON text, nullptr: no number
  };
  // Leading zeros are refused so that codes such as 007 stay intact as text. 9223372036854775808
  // is one above the largest signed 64-bit integer and becomes floating, while the smallest such
  // integer still fits exactly.
  const Case cases[] = {
      {"0", "0"},           {"-0", "0"},          {"0.5", "0.5"},        {"-0.5", "-0.5"},
      {"007", nullptr},     {"-01", nullptr},     {"", nullptr},         {"-", nullptr},
      {"1.50", "1.5"},      {".5", "0.5"},        {"1.", "1.0"},         {"1.2.3", nullptr},
      {".", nullptr},       {"+1", nullptr},      {"1e5", nullptr},      {"1,000", nullptr},
      {"1 2", nullptr},     {"42", "42"},         {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9.223372036854776e+18"},
  };
  for (const Case& c : cases) {
    auto number = plain_number(c.text);
    if (!c.expected) {
      EXPECT_FALSE(number) << c.text;
    } else {
      ASSERT_TRUE(number) << c.text;
      // Comparing the dumped text tells 1 from 1.0, which json equality treats as the same.
      EXPECT_EQ(number->dump(), c.expected) << c.text;
    }
  }
}

// Gives the typed rows as text for the same reason: a wrong number type or a "" in place of null
// shows up in the comparison.
std::string typed_json(const TextRows& rows) {
  json out = json::array();
  for (const auto& row : typed_rows(rows)) out.push_back(row);
  return out.dump();
}

TEST(TypedRows, Columns) {
  struct Case {
    const char* name;
    TextRows rows;
    const char* expected;
  };
  // One word turns the whole column to text, the earlier numbers included. A blank becomes null
  // only in a column that has numbers; a column of blanks stays text with its spaces. Short rows
  // are not padded.
  const Case cases[] = {
      {"numbers and a blank", {{"1"}, {"2"}, {" "}}, R"([[1],[2],[null]])"},
      {"a word makes text", {{"1"}, {"2"}, {"x"}}, R"([["1"],["2"],["x"]])"},
      {"leading zeros stay text", {{"007"}}, R"([["007"]])"},
      {"floating", {{"1.50"}}, R"([[1.5]])"},
      {"blank everywhere", {{""}, {"  "}}, R"([[""],["  "]])"},
      {"trimmed for numbers", {{" 3 "}}, R"([[3]])"},
      {"short rows keep their length", {{"1", "a"}, {"2"}}, R"([[1,"a"],[2]])"},
  };
  for (const Case& c : cases) EXPECT_EQ(typed_json(c.rows), c.expected) << c.name;
}

TEST(HeaderKeys, Table) {
  // The blank second header takes its position and becomes column_2. Repeats of name get _2 and
  // _3, and the real column_2 at the end, finding its name taken, becomes column_2_2.
  EXPECT_EQ(header_keys({"name", " ", "name", "name", "column_2"}),
            (std::vector<std::string>{"name", "column_2", "name_2", "name_3", "column_2_2"}));
  EXPECT_EQ(header_keys({" id ", "점수"}), (std::vector<std::string>{"id", "점수"}));
  EXPECT_TRUE(header_keys({}).empty());
}

TEST(RowsJson, Layout) {
  // The rows are shorter and longer than the three keys: a missing value is written as null, and
  // the fourth value of the last row is dropped because it has no key.
  const ValueRows rows = {{json(1), json("Kim"), json(90)}, {json(2), json("Lee")}, {json(3), json("a\"\n\u0001"), json(3.0), json(4)}};
  EXPECT_EQ(rows_json(rows, {"id", "name", "score"}),
            "[\n"
            "  { \"id\": 1, \"name\": \"Kim\", \"score\": 90 },\n"
            "  { \"id\": 2, \"name\": \"Lee\", \"score\": null },\n"
            "  { \"id\": 3, \"name\": \"a\\\"\\n\\u0001\", \"score\": 3.0 }\n"
            "]\n");
  EXPECT_EQ(rows_json({}, {"a"}), "[\n]\n");
  // Without keys a row still gives its own, empty object, so the number of rows is preserved.
  EXPECT_EQ(rows_json({{json(1)}}, {}), "[\n  {  }\n]\n");
  EXPECT_EQ(rows_json({{json("성적")}}, {"과목"}), "[\n  { \"과목\": \"성적\" }\n]\n");
}

}  // namespace
}  // namespace orvane::links
