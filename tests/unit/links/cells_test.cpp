// Cell texts of the nine kinds, dates of both date systems, durations, the
// number-format rule, and the sheet's CSV form.
#include <cmath>
#include <limits>

#include "links/cells.h"
#include "links/sheet.h"
#include "links_support.h"

namespace orvane::links {
namespace {

TEST(CellText, Kinds) {
  struct Case {
    const char* name;
    Cell cell;
    const char* expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Kept in a variable because the table below stores a bare pointer to its characters, which must
  // stay valid until the loop has run.
  const std::string far_past = plain_decimal(1e300);
  // The 1900 system keeps its nonexistent 29 February as day 60, so day 61 is 1 March. The 1904
  // system runs 1,462 days behind: 43538 there and 45000 here are both 2023-03-15. Seconds are
  // rounded before the time is split up, so 59.9996 s carries into 00:01:00. A day past 9999-12-31
  // and a duration too long to count in 64-bit seconds (1e15 × 86400) fall back to the plain
  // number, and non-finite values give empty text.
  const Case cases[] = {
      {"integer", Cell::make_integer(-42), "-42"},
      {"whole floating", Cell::make_floating(3.0), "3"},
      {"quarter", Cell::make_floating(0.25), "0.25"},
      {"fraction", Cell::make_floating(1234.5), "1234.5"},
      {"no exponent", Cell::make_floating(1e21), "1000000000000000000000"},
      {"small", Cell::make_floating(1e-7), "0.0000001"},
      {"shortest", Cell::make_floating(0.1 + 0.2), "0.30000000000000004"},
      {"infinite floating", Cell::make_floating(inf), ""},
      {"text", Cell::make_text(" a,b "), " a,b "},
      {"true", Cell::make_boolean(true), "true"},
      {"false", Cell::make_boolean(false), "false"},
      {"error", Cell::make_error("#DIV/0!"), ""},
      {"empty", Cell{}, ""},
      {"ISO date", Cell::make_iso_date_time("2023-03-15"), "2023-03-15"},
      {"ISO duration", Cell::make_iso_duration("PT36H00M00S"), "PT36H00M00S"},
      {"date", Cell::make_date_time(45000, false, false), "2023-03-15"},
      {"date and time", Cell::make_date_time(45000.5, false, false), "2023-03-15 12:00:00"},
      {"time alone", Cell::make_date_time(0.75, false, false), "18:00:00"},
      {"day 60", Cell::make_date_time(60, false, false), "1900-02-29"},
      {"day 59", Cell::make_date_time(59, false, false), "1900-02-28"},
      {"day 61", Cell::make_date_time(61, false, false), "1900-03-01"},
      {"day 1", Cell::make_date_time(1, false, false), "1900-01-01"},
      {"1904 day 0 with time", Cell::make_date_time(1.25, false, true), "1904-01-02 06:00:00"},
      {"1904 date", Cell::make_date_time(43538, false, true), "2023-03-15"},
      {"rounds up to the next second", Cell::make_date_time(45000 + 59.9996 / 86400, false, false),
       "2023-03-15 00:01:00"},
      {"last day", Cell::make_date_time(2958465, false, false), "9999-12-31"},
      {"past 9999-12-31", Cell::make_date_time(2958466, false, false), "2958466"},
      {"far past 9999", Cell::make_date_time(1e300, false, false), far_past.c_str()},
      {"non-finite date", Cell::make_date_time(std::nan(""), false, false), ""},
      {"infinite date", Cell::make_date_time(inf, false, false), ""},
      {"duration", Cell::make_date_time(1.5, true, false), "36:00:00"},
      {"short duration", Cell::make_date_time(0.5 / 24, true, false), "0:30:00"},
      {"negative duration", Cell::make_date_time(-1.5, true, false), "-36:00:00"},
      {"duration rounds half away", Cell::make_date_time(1.5 / 86400, true, false), "0:00:02"},
      {"overflowing duration", Cell::make_date_time(1e15, true, false), "1000000000000000"},
      {"infinite duration", Cell::make_date_time(-inf, true, false), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_text(c.cell), c.expected) << c.name;
}

TEST(CellJson, WorkbookTypes) {
  EXPECT_EQ(cell_json(Cell::make_integer(3)).dump(), "3");
  // The decimal point keeps a floating cell distinct from an integer, a difference that cell_text
  // drops.
  EXPECT_EQ(cell_json(Cell::make_floating(3)).dump(), "3.0");
  // JSON has no NaN, so the value becomes null, as an error cell does below.
  EXPECT_EQ(cell_json(Cell::make_floating(std::nan(""))).dump(), "null");
  EXPECT_EQ(cell_json(Cell::make_boolean(true)).dump(), "true");
  EXPECT_EQ(cell_json(Cell::make_error("#N/A")).dump(), "null");
  EXPECT_EQ(cell_json(Cell::make_date_time(1.5, true, false)).dump(), "\"36:00:00\"");
}

TEST(NumberStyle, BuiltInIdsAndCodes) {
  struct Case {
    std::uint32_t id;
    const char* code;
    NumberStyle expected;
  };
  // With an empty code the id alone decides, and the cases sit on the edges of the ranges: 22 and
  // 23, 36 and 37, 58 and 59. From 164 on the code decides. A bracket of h, m or s means elapsed
  // time; the other brackets (colour, locale, currency) are passed over, so the d of [Red] counts
  // for nothing. Neither does an escaped or quoted d, while a bare one makes a date.
  const Case cases[] = {
      {0, "General", NumberStyle::number},      {14, "", NumberStyle::date},
      {22, "", NumberStyle::date},              {23, "", NumberStyle::number},
      {27, "", NumberStyle::date},              {36, "", NumberStyle::date},
      {37, "", NumberStyle::number},            {45, "", NumberStyle::date},
      {46, "", NumberStyle::duration},          {47, "", NumberStyle::date},
      {49, "@", NumberStyle::number},           {50, "", NumberStyle::date},
      {58, "", NumberStyle::date},              {59, "", NumberStyle::number},
      {164, "yyyy\\-mm\\-dd", NumberStyle::date},
      {164, "YYYY-MM-DD", NumberStyle::date},   {165, "[h]:mm:ss", NumberStyle::duration},
      {165, "[HH]:MM:SS", NumberStyle::duration},
      {165, "[mm]:ss", NumberStyle::duration},  {165, "[S]", NumberStyle::duration},
      {166, "\"TRUE\";\"TRUE\";\"FALSE\"", NumberStyle::number},
      {166, "0.00\\d", NumberStyle::number},    {166, "[Red]0.00", NumberStyle::number},
      {166, "[$-409]h:mm AM/PM", NumberStyle::date},
      {166, "#,##0.00 [$€-407]", NumberStyle::number},
      {166, "0.00E+00", NumberStyle::number},   {166, "\"days\" 0", NumberStyle::number},
      {166, "d", NumberStyle::date},
  };
  // Ids repeat in the table, so a failure names the code as well.
  for (const Case& c : cases) EXPECT_EQ(number_style(c.id, c.code), c.expected) << c.id << " " << c.code;
}

TEST(SheetCsv, QuotingAndRows) {
  const Rows rows = {
      {Cell::make_text("a,b"), Cell::make_text("5\""), Cell::make_text(" lead"), Cell::make_text("x\ny")},
      {Cell::make_text("cr\r"), Cell{}, Cell::make_error("#N/A"), Cell::make_boolean(true)},
      {},
  };
  // A comma, a quote, a line feed or a carriage return puts the cell in quotes, with inner quotes
  // doubled; a leading space does not. The row without cells still gives its newline, so later
  // rows keep their line numbers.
  EXPECT_EQ(sheet_csv(rows), "\"a,b\",\"5\"\"\", lead,\"x\ny\"\n\"cr\r\",,,true\n\n");
  // No rows at all give no text, not even a newline.
  EXPECT_EQ(sheet_csv({}), "");
}

TEST(Quoted, Names) {
  // Each name gets its own brackets, and the separator stands between names, so an empty list
  // gives an empty string.
  EXPECT_EQ(quoted({"Data", "성적"}), "「Data」, 「성적」");
  EXPECT_EQ(quoted({}), "");
}

}  // namespace
}  // namespace orvane::links
