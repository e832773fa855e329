// Workbooks read by links::open_sheet: the committed fixtures LibreOffice
// made, and tiny workbooks for what it never writes (inline strings, ISO
// dates, cells without references, 1904 dates, far cells, look-alike sheet
// names, escapes, phonetic runs, repeats).
#include "read/workbook_sheet.h"
#include "links/sheet.h"
#include "links_support.h"

namespace orvane::links {
namespace {

using links_test::fixture;
using links_test::TinyXlsx;
using links_test::write;
using links_test::write_tiny_ods;
namespace fs = std::filesystem;

// Folds both outcomes into one string, a failure being marked with "ERR: ", so the case tables
// below can hold a CSV or an error text in the same expected field. Without a request the tests
// expect the first sheet.
std::string csv_of(const fs::path& path, std::optional<std::string> request = std::nullopt) {
  auto sheet = open_sheet(path, request);
  if (!sheet) return "ERR: " + sheet.error();
  return sheet_csv(sheet->rows);
}

// A workbook that opens answers "opened " and its sheet's name, so a test that expects an error
// shows on failure which sheet was read instead, and a test of a good file can check the choice.
std::string error_of(const fs::path& path, std::optional<std::string> request = std::nullopt) {
  auto sheet = open_sheet(path, request);
  return sheet ? "opened " + sheet->name : sheet.error();
}

// Counts raw newlines, so a quoted field with a line break inside would count as two lines; the
// rows compared with it have none. The npos check in the loop matters: npos + 1 wraps to 0, and
// the search would start over from the top of the text.
std::string first_lines(const std::string& text, int count) {
  std::size_t at = 0;
  for (int i = 0; i < count && at != std::string::npos; ++i) at = text.find('\n', at + 1);
  return text.substr(0, at == std::string::npos ? text.size() : at + 1);
}

// Both fixtures hold the same grades, but a time stays in the form its format stores: 36 hours
// come out as 36:00:00 from the xlsx and as PT36H00M00S from the ods.
TEST(Fixtures, XlsxAndOdsGiveTheSameCellsInTheirOwnKinds) {
  auto xlsx = open_sheet(fixture("grades.xlsx"), std::nullopt);
  ASSERT_TRUE(xlsx) << xlsx.error();
  EXPECT_EQ(xlsx->names, (std::vector<std::string>{"Grades", "Offset"}));
  EXPECT_EQ(xlsx->name, "Grades");
  EXPECT_EQ(first_lines(sheet_csv(xlsx->rows), 3),
            "name,score,date,time,passed,ratio,double\n"
            "\"Kim, \"\"A\"\"\",90,2023-03-15,36:00:00,true,,180\n"
            "이영희,85,2024-02-29,12:00:00,false,0.85,170\n");
  // Row 0 is the header, so rows[1][5] is Kim's ratio. An error cell prints as an empty CSV field,
  // as the text above shows, so its kind and text have to be checked on the cell itself.
  EXPECT_EQ(xlsx->rows[1][5].kind, CellKind::error);
  EXPECT_EQ(xlsx->rows[1][5].text, "#DIV/0!");
  EXPECT_EQ(xlsx->rows[1][4].kind, CellKind::boolean);
  EXPECT_EQ(xlsx->rows[1][2].kind, CellKind::date_time);
  // 36 hours is longer than a day, and this flag is what tells such a span from a time of day.
  EXPECT_TRUE(xlsx->rows[1][3].duration);

  auto ods = open_sheet(fixture("grades.ods"), std::nullopt);
  ASSERT_TRUE(ods) << ods.error();
  EXPECT_EQ(ods->names, xlsx->names);
  EXPECT_EQ(first_lines(sheet_csv(ods->rows), 3),
            "name,score,date,time,passed,ratio,double\n"
            "\"Kim, \"\"A\"\"\",90,2023-03-15,PT36H00M00S,true,,180\n"
            "이영희,85,2024-02-29,PT12H00M00S,false,0.85,170\n");
  EXPECT_EQ(ods->rows[1][5].kind, CellKind::error);
  EXPECT_EQ(ods->rows[1][2].kind, CellKind::iso_date_time);
  EXPECT_EQ(ods->rows[1][3].kind, CellKind::iso_duration);
  // The long notes below come out whole and alike in both.
  ASSERT_EQ(xlsx->rows.size(), ods->rows.size());
  // Rows 0 to 2 were compared as CSV above. The size check before the loop must stay fatal,
  // because the loop indexes the ods rows by the xlsx count.
  for (std::size_t row = 3; row < xlsx->rows.size(); ++row)
    EXPECT_EQ(cell_text(xlsx->rows[row][0]), cell_text(ods->rows[row][0])) << row;
}

// The output begins at the first used cell, with no blank rows or columns for the offset to C5.
// The two requests also show that a sheet name matches without regard to case or surrounding
// spaces.
TEST(Fixtures, DataFromC5StartsWithC5) {
  for (const char* name : {"grades.xlsx", "grades.ods"}) {
    EXPECT_EQ(csv_of(fixture(name), "offset"), "C5,7\nC6,8\n") << name;
    EXPECT_EQ(csv_of(fixture(name), "  Offset "), "C5,7\nC6,8\n") << name;
  }
}

// An .xlsx extension in either case settles the format, and a mismatch is then an error; a name
// such as grades.data has its format detected from the bytes.
TEST(Fixtures, FallbackChainOpensByContent) {
  test_support::TempEnvironment folders;
  fs::copy_file(fixture("grades.xlsx"), folders.root / "Data.XLSX");
  fs::copy_file(fixture("grades.ods"), folders.root / "grades.data");
  fs::copy_file(fixture("grades.ods"), folders.root / "wrong.xlsx");
  write(folders.root / "x.dat", "just some bytes");
  write(folders.root / "x.xlsx", "just some bytes");
  EXPECT_EQ(error_of(folders.root / "Data.XLSX"), "opened Grades");
  EXPECT_EQ(error_of(folders.root / "grades.data"), "opened Grades");
  EXPECT_EQ(error_of(folders.root / "x.dat"), "can't open the workbook: Cannot detect file format");
  // An ods file is a zip too, so this one gets past the archive check that stops x.xlsx and fails
  // only where the workbook part is looked up.
  EXPECT_EQ(error_of(folders.root / "wrong.xlsx"),
            "can't open the workbook: not an Office Open XML workbook (no xl/workbook.xml)");
  EXPECT_EQ(error_of(folders.root / "x.xlsx"), "can't open the workbook: Not a zip archive");
  EXPECT_EQ(error_of(folders.root / "missing.xlsx"), "can't open the workbook: No such file");
}

TEST(SheetNames, ChoosingASheet) {
  test_support::TempEnvironment folders;
  const fs::path book = folders.root / "names.xlsx";
  TinyXlsx tiny;
  // Two names that differ only in case show which one wins when a request fits both: the earlier
  // sheet.
  tiny.sheets = {{"Data", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>upper</t></is></c></row>)"},
                 {"data", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>lower</t></is></c></row>)"},
                 {"성적", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>korean</t></is></c></row>)"}};
  tiny.write_to(book);
  struct Case {
    std::optional<std::string> request;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, "upper\n"},
      {"   ", "upper\n"},
      {"DATA", "upper\n"},
      {"data", "upper\n"},  // Data is tried first and matches after lower-casing
      {"\u1109\u1165\u11BC\u110C\u1165\u11A8", "korean\n"},
      {"Nope", "ERR: no sheet 「Nope」; its sheets: 「Data」, 「data」, 「성적」"},
      {" Nope ", "ERR: no sheet 「Nope」; its sheets: 「Data」, 「data」, 「성적」"},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_of(book, c.request), c.expected) << c.request.value_or("(none)");
}

TEST(SheetNames, WorkbookWithoutSheets) {
  test_support::TempEnvironment folders;
  TinyXlsx tiny;
  tiny.write_to(folders.root / "none.xlsx");
  EXPECT_EQ(error_of(folders.root / "none.xlsx"), "the workbook has no sheets");
  // A named request reports the failed lookup even here, so the list of sheets after the colon is
  // empty.
  EXPECT_EQ(error_of(folders.root / "none.xlsx", "x"), "no sheet 「x」; its sheets: ");
  write_tiny_ods(folders.root / "none.ods", {});
  EXPECT_EQ(error_of(folders.root / "none.ods"), "the workbook has no sheets");
}

TEST(Xlsx, CellsOfEveryKind) {
  test_support::TempEnvironment folders;
  struct Case {
    const char* name;
    TinyXlsx book;
    const char* expected;
  };
  // A cell's s attribute is a zero-based index into cellXfs: 0 is general, 1 is yyyy-mm-dd, 2 is
  // [mm]:ss and 3 is the built-in date and time format 22. The cellStyleXfs entries are a trap:
  // both are dates, so a reader that counted them in would turn s="0" into a date.
  const std::string styles =
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/><numFmt numFmtId="165" formatCode="[mm]:ss"/></numFmts>)"
      R"(<cellStyleXfs count="2"><xf numFmtId="14"/><xf numFmtId="14"/></cellStyleXfs>)"
      R"(<cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="22"/></cellXfs>)"
      R"(</styleSheet>)";
  std::vector<Case> cases;
  {
    TinyXlsx book;
    // The runs of B1 join to "a b", the space surviving through xml:space, and the phonetic text
    // in rPh is left out.
    book.sheets = {{"S", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>hi</t></is></c>)"
                         R"(<c r="B1" t="inlineStr"><is><r><t>a</t></r><r><rPr/><t xml:space="preserve"> b</t></r><rPh><t>ignored</t></rPh></is></c></row>)"}};
    cases.push_back({"inline strings", book, "hi,a b\n"});
  }
  {
    TinyXlsx book;
    book.sheets = {{"S", R"(<row r="1"><c r="A1" t="d"><v>2023-03-15T10:00:00</v></c></row>)"}};
    cases.push_back({"ISO dates", book, "2023-03-15T10:00:00\n"});
  }
  {
    TinyXlsx book;
    // Without references a cell follows the one before it and a row follows the last row. r="5"
    // then jumps ahead, which leaves rows 3 and 4 blank, and rows are padded to the widest one,
    // two columns.
    book.sheets = {{"S", R"(<row><c><v>1</v></c><c><v>2.5</v></c></row><row><c t="b"><v>1</v></c></row>)"
                         R"(<row r="5"><c t="str"><v>five</v></c></row>)"}};
    cases.push_back({"cells without references", book, "1,2.5\ntrue,\n,\n,\nfive,\n"});
  }
  {
    TinyXlsx book;
    book.workbook_pr = R"(date1904="1")";
    book.styles = styles;
    // Day 0 is 1904-01-01 here, 1462 days after the usual base, so 43538 is the same date as 45000
    // in the next case. 1.25 is one day and six hours: 1904-01-02 06:00:00.
    book.sheets = {{"S", R"(<row r="1"><c r="A1" s="1"><v>43538</v></c><c r="B1" s="3"><v>1.25</v></c></row>)"}};
    cases.push_back({"1904 dates", book, "2023-03-15,1904-01-02 06:00:00\n"});
  }
  {
    TinyXlsx book;
    book.styles = styles;
    // 0.0625 of a day is 1.5 hours, printed as 1:30:00 whatever the exact format code. Style 9 is
    // past the end of the list, and its cell reads as a plain number.
    book.sheets = {{"S", R"(<row r="1"><c r="A1" s="1"><v>45000</v></c><c r="B1" s="2"><v>0.0625</v></c>)"
                         R"(<c r="C1" s="0"><v>45000</v></c><c r="D1" s="9"><v>7</v></c></row>)"}};
    cases.push_back({"styles by the cell list", book, "2023-03-15,1:30:00,45000,7\n"});
  }
  {
    TinyXlsx book;
    // _x000D_ decodes to a carriage return, which makes the field quoted. _x005F_ decodes to an
    // underscore that is not scanned again, so x0041_ after it stays literal instead of becoming
    // "A". The empty si still takes index 2, which C1 refers to.
    book.shared_strings = R"(<si><t>x_x000D_y_x005F_x0041_</t></si><si><r><t>run</t></r><r><t>s</t></r><rPh sb="0" eb="1"><t>ルビ</t></rPh></si><si/>)";
    book.sheets = {{"S", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c><c r="D1" t="e"><v>#N/A</v></c></row>)"}};
    cases.push_back({"shared strings", book, "\"x\ry_x0041_\",runs,,\n"});
  }
  {
    TinyXlsx book;
    book.absolute_targets = true;
    book.sheets = {{"S", R"(<row r="2"><c r="B2"><v>1</v></c></row>)"}};
    cases.push_back({"absolute relationship targets", book, "1\n"});
  }
  {
    TinyXlsx book;
    // A2 has a style but no value and does not count as used. The error in A3 and the empty string
    // in B3 do: they keep row 3 and the second column, while rows 4 and 5 are dropped.
    book.sheets = {{"S", R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2" s="1"/></row>)"
                         R"(<row r="3"><c r="A3" t="e"><v>#REF!</v></c><c r="B3" t="inlineStr"><is><t></t></is></c></row>)"
                         R"(<row r="4"/><row r="5"><c r="A5"/></row>)"}};
    cases.push_back({"trailing empties dropped, errors stay", book, "1,\n,\n,\n"});
  }
  {
    TinyXlsx book;
    book.sheets = {{"S", R"(<row r="1"><c r="A1" t="s"><v>3</v></c></row>)"}};
    cases.push_back({"missing shared string", book,
                     "ERR: sheet 「S」: xl/worksheets/sheet1.xml: shared string 3 does not exist"});
  }
  {
    TinyXlsx book;
    book.sheets = {{"S", R"(<row r="1"><c r="1A"><v>1</v></c></row>)"}};
    cases.push_back({"bad reference", book, "ERR: sheet 「S」: xl/worksheets/sheet1.xml: bad cell reference 1A"});
  }
  {
    TinyXlsx book;
    // The c element is never closed. The offset in the expected error counts from the start of the
    // whole part, not of this 35-byte snippet, so a change to the markup TinyXlsx puts before the
    // rows changes the number.
    book.sheets = {{"S", R"(<row r="1"><c r="A1"><v>1</v></row>)"}};
    cases.push_back({"damaged part", book,
                     "ERR: sheet 「S」: xl/worksheets/sheet1.xml: end tag </row> does not match <c> (byte 138)"});
  }
  int index = 0;
  for (const Case& c : cases) {
    const fs::path path = folders.root / ("book" + std::to_string(index++) + ".xlsx");
    c.book.write_to(path);
    EXPECT_EQ(csv_of(path), c.expected) << c.name;
  }
}

TEST(UsedRange, FarCellsAreRefusedAtOnce) {
  test_support::TempEnvironment folders;
  TinyXlsx far;
  // Two cells in opposite corners span the full grid, 2^34 positions, so the size has to be judged
  // from the used range before any rows are filled in.
  far.sheets = {{"Far", R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>)"}};
  far.write_to(folders.root / "far.xlsx");
  EXPECT_EQ(error_of(folders.root / "far.xlsx"), "sheet 「Far」: too large to read (1048576 rows × 16384 columns)");

  // A lone far cell is a small used range.
  TinyXlsx lone;
  lone.sheets = {{"Lone", R"(<row r="1048576"><c r="XFD1048576"><v>2</v></c></row>)"}};
  lone.write_to(folders.root / "lone.xlsx");
  EXPECT_EQ(csv_of(folders.root / "lone.xlsx"), "2\n");

  // One repeated cell stands for 2^30 values, so a tiny file can ask for a huge sheet; the repeat
  // counts have to be weighed before they are expanded.
  write_tiny_ods(folders.root / "far.ods",
                 {{"Far", R"(<table:table-row table:number-rows-repeated="1048576">)"
                          R"(<table:table-cell table:number-columns-repeated="1024" office:value-type="float" office:value="1"/>)"
                          R"(</table:table-row>)"}});
  EXPECT_EQ(error_of(folders.root / "far.ods"), "sheet 「Far」: too large to read (1048576 rows × 1024 columns)");
}

TEST(Ods, CellsRepeatsAndTexts) {
  test_support::TempEnvironment folders;
  struct Case {
    const char* name;
    std::string table;
    const char* expected;
  };
  // Over a billion repeated blank cells after the data. They must not count towards the used
  // range, or these small tables would be refused as too large like the far sheets above.
  const std::string empty_tail =
      R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>)";
  // Stored attributes win over the shown text: 3 rather than "3,00", "stored" rather than "shown".
  // Paragraphs join with a newline, text:s gives as many spaces as its count, and notes are left
  // out. In the repeats case the two blank rows and two blank columns at the start are dropped,
  // and the covered cell keeps its place as the empty field before z.
  const Case cases[] = {
      {"value types",
       R"(<table:table-row>)"
       R"(<table:table-cell office:value-type="float" office:value="3"><text:p>3,00</text:p></table:table-cell>)"
       R"(<table:table-cell office:value-type="percentage" office:value="0.25"/>)"
       R"(<table:table-cell office:value-type="currency" office:currency="KRW" office:value="1500"/>)"
       R"(<table:table-cell office:value-type="boolean" office:boolean-value="false"/>)"
       R"(<table:table-cell office:value-type="date" office:date-value="2023-03-15T12:00:00"/>)"
       R"(<table:table-cell office:value-type="time" office:time-value="PT01H30M00S"/>)"
       R"(<table:table-cell office:value-type="float" office:value="0" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>)"
       R"(</table:table-row>)" + empty_tail,
       "3,0.25,1500,false,2023-03-15T12:00:00,PT01H30M00S,\n"},
      {"strings",
       R"(<table:table-row>)"
       R"(<table:table-cell office:value-type="string" office:string-value="stored"><text:p>shown</text:p></table:table-cell>)"
       R"(<table:table-cell office:value-type="string"><text:p>a<text:s text:c="3"/>b<text:tab/>c</text:p><text:p>d<text:line-break/>e</text:p></table:table-cell>)"
       R"(<table:table-cell office:value-type="string"><text:p><text:span>x</text:span> &amp; <text:a>y</text:a><office:annotation><text:p>note</text:p></office:annotation></text:p></table:table-cell>)"
       R"(</table:table-row>)",
       "stored,\"a   b\tc\nd\ne\",x & y\n"},
      {"repeats and covered cells",
       R"(<table:table-row table:number-rows-repeated="2"><table:table-cell/></table:table-row>)"
       R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="2"/>)"
       R"(<table:table-cell table:number-columns-repeated="2" office:value-type="float" office:value="7"/>)"
       R"(<table:covered-table-cell/><table:table-cell office:value-type="string"><text:p>z</text:p></table:table-cell></table:table-row>)"
       + empty_tail,
       "7,7,,z\n7,7,,z\n"},
      {"error checked first",
       R"(<table:table-row><table:table-cell office:value-type="string" calcext:value-type="error"><text:p>#N/A</text:p></table:table-cell>)"
       R"(<table:table-cell office:value-type="float" office:value="1"/></table:table-row>)",
       ",1\n"},
  };
  int index = 0;
  for (const Case& c : cases) {
    const fs::path path = folders.root / ("book" + std::to_string(index++) + ".ods");
    write_tiny_ods(path, {{"T", c.table}});
    // The calcext error type is looked at before the office one, so such cells print empty
    // although they also carry a float 0 or a string; the one in the last case still holds its
    // column, giving ",1".
    EXPECT_EQ(csv_of(path), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace orvane::links

namespace orvane::links {
namespace {

// Damaged copies of the committed workbooks (cut at many lengths, bytes
// flipped) answer a sheet or an error, never a crash: read in this process,
// where a crash of the parser would show.
TEST(Robustness, DamagedWorkbooksAnswer) {
  test_support::TempEnvironment folders;
  for (const char* name : {"grades.xlsx", "grades.ods"}) {
    const std::string bytes = links_test::read_whole(fixture(name));
    const fs::path path = folders.root / name;
    std::size_t answered = 0;
    // Starts at length 0, so the empty file is tried as well.
    for (std::size_t length = 0; length < bytes.size(); length += 97) {
      write(path, bytes.substr(0, length));
      (void)read_workbook_sheet(path, std::nullopt);
      ++answered;
    }
    for (std::size_t at = 0; at < bytes.size(); at += 61) {
      std::string flipped = bytes;
      // XOR with a nonzero value changes the byte whatever it was, so no round writes back an
      // undamaged file.
      flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
      write(path, flipped);
      // Some flips still leave a readable workbook; formatting its cells runs the CSV code on
      // damaged values too.
      if (auto sheet = read_workbook_sheet(path, std::nullopt)) (void)sheet_csv(sheet->rows);
      ++answered;
    }
    // Keeps the test from passing on next to nothing: the two loops reach 100 rounds only if the
    // fixture has about 3.7 KB or more.
    EXPECT_GT(answered, 100u) << name;
  }
}

}  // namespace
}  // namespace orvane::links
