// The binary workbook readers: RK numbers, the date rule on their formats,
// the shared-string table cut by CONTINUE records, record framing, and the
// committed xls against the xlsx made from the same source.
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <cmath>

#include "doctext/compound_file.h"
#include "read/workbook_sheet.h"
#include "read/binary_cells.h"
#include "links/sheet.h"
#include "read/xls.h"
#include "read/xlsb.h"
#include "doctext/zip_archive.h"
#include "links_support.h"

namespace orvane::links {
namespace {

using links_test::fixture;
using links_test::write;
namespace fs = std::filesystem;

// Folds both outcomes into one string, so a test compares a single value whether the workbook
// opens or is refused. A failure comes back as the reader's own message behind "ERR: ", which
// keeps it apart from CSV text. Without a request the choice of sheet is left to open_sheet.
std::string csv_of(const fs::path& path, std::optional<std::string> request = std::nullopt) {
  auto sheet = open_sheet(path, request);
  if (!sheet) return "ERR: " + sheet.error();
  return sheet_csv(sheet->rows);
}

// A compound file holding the given streams at its root.
void write_compound(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& streams) {
  // The ASSERT below leaves just this helper when it fails, not the test that called it, and it is
  // the reason the helper returns void.
  gsf_init();
  GError* error = nullptr;
  GsfOutput* output = gsf_output_stdio_new(path.c_str(), &error);
  ASSERT_NE(output, nullptr);
  GsfOutfile* root = gsf_outfile_msole_new(output);
  // The outfile holds its own reference to the sink, so ours can go now; the sink lives until the
  // root is released.
  g_object_unref(output);
  for (const auto& [name, bytes] : streams) {
    // FALSE asks for a stream rather than a directory.
    GsfOutput* child = gsf_outfile_new_child(root, name.c_str(), FALSE);
    // The size is passed explicitly because the streams hold NUL bytes, which would end a C string
    // early.
    gsf_output_write(child, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
    gsf_output_close(child);
    g_object_unref(child);
  }
  // The children must be closed before the root: closing the root is what completes the
  // container's directory and allocation tables.
  gsf_output_close(GSF_OUTPUT(root));
  g_object_unref(root);
}

TEST(Rk, Decoding) {
  struct Case {
    const char* name;
    std::uint32_t rk;
    bool integer;
    double value;
  };
  // In an RK number bit 0 means "divided by 100", bit 1 means "integer", and the upper 30 bits
  // carry the value. So 1234 << 2 | 3 is 4939 and reads back as 1234 / 100 = 12.34. Without bit 1
  // those 30 bits are the top of a double: 0x3FF80000 is the high word of 1.5, 0x40590000 that of
  // 100. The negative case needs a sign-extending shift to come back as -5.
  const Case cases[] = {
      {"integer", (90u << 2) | 0x02, true, 90},
      {"negative integer", static_cast<std::uint32_t>(-5 << 2) | 0x02, true, -5},
      {"integer divided by 100", (1234u << 2) | 0x03, false, 12.34},
      {"floating 1.5", 0x3FF80000u, false, 1.5},
      {"floating divided by 100", 0x40590000u | 0x01, false, 1.0},  // 100 / 100
      {"zero", 0x02, true, 0},
  };
  for (const Case& c : cases) {
    const Rk rk = decode_rk(c.rk);
    EXPECT_EQ(rk.integer, c.integer) << c.name;
    EXPECT_DOUBLE_EQ(rk.value, c.value) << c.name;
    // With the number style the cell's kind follows the integer flag, not the value: the case that
    // yields 1.0 by division is still a floating cell.
    const Cell cell = rk_cell(c.rk, NumberStyle::number, false);
    EXPECT_EQ(cell.kind, c.integer ? CellKind::integer : CellKind::floating) << c.name;
  }
  // The same decoding feeds the date styles: 45000 is a day count in the 1900 date system, 1.5
  // days print as 36 hours, and the number style leaves 12.34 as it is.
  EXPECT_EQ(cell_text(rk_cell((45000u << 2) | 0x02, NumberStyle::date, false)), "2023-03-15");
  EXPECT_EQ(cell_text(rk_cell(0x3FF80000u, NumberStyle::duration, false)), "36:00:00");
  EXPECT_EQ(cell_text(rk_cell((1234u << 2) | 0x03, NumberStyle::number, false)), "12.34");
}

TEST(BinaryFormats, DateRuleOnTheirFormats) {
  // The format codes LibreOffice and Excel write into FORMAT and BrtFmt.
  struct Case {
    std::uint16_t id;
    const char* code;
    NumberStyle expected;
  };
  // Letters decide the style only where they are live. Those inside quotes or after a backslash
  // are literal text, so the S of "FALSE" makes no date, and the quoted Korean units do not
  // disturb the date around them. The bracket in [HH] marks elapsed time, while [$-412] is a
  // locale tag and leaves the format a date.
  const Case cases[] = {
      {14, "M/D/YYYY", NumberStyle::date},
      {164, "YYYY\\-MM\\-DD", NumberStyle::date},
      {165, "[HH]:MM:SS", NumberStyle::duration},
      {166, "\"TRUE\";\"TRUE\";\"FALSE\"", NumberStyle::number},
      {167, "0.00%", NumberStyle::number},
      {46, "[h]:mm:ss", NumberStyle::duration},
      {168, "[$-412]YYYY\"년\" MM\"월\" DD\"일\"", NumberStyle::date},
      {5, "\"₩\"#,##0;\\-\"₩\"#,##0", NumberStyle::number},
  };
  for (const Case& c : cases) EXPECT_EQ(number_style(c.id, c.code), c.expected) << c.code;
}

// The braces build a string of exactly two characters, low byte first, so zero bytes survive:
// 0x1234 becomes 34 12, and 0 becomes two NULs.
std::string le16(std::uint16_t value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }
std::string le32(std::uint32_t value) { return le16(value & 0xFFFF) + le16(value >> 16); }

TEST(Sst, StringsCutByContinueRecords) {
  // "ab한글" wide, cut after "ab" written compressed in the SST record; the
  // CONTINUE repeats the flag (wide) before 한글. A rich string's runs and
  // a phonetic block both run across the next boundary.
  const std::string sst = le32(3) + le32(3) + le16(4) + std::string("\x00", 1) + "ab";
  // Flag 1 switches to two bytes per character for the remaining two. The next string's flag 0x0C
  // adds a run count (1 run, 4 bytes, "RUN!") and a phonetic size (6 bytes), of which "PHO" is the
  // first half.
  const std::string continue1 = std::string("\x01\x5C\xD5\x00\xAE", 5) +  // 한 글 (U+D55C, U+AE00)
                                le16(3) + std::string("\x0C", 1) + le16(1) + le32(6) + "xyz" + "RUN!" + "PHO";
  // The phonetic block resumes with "NET" and no flag byte in front: the flag is repeated only
  // when the cut falls inside the characters. A reader that expected one here would lose its place
  // before "ok".
  const std::string continue2 = std::string("NET") + le16(2) + std::string("\x00", 1) + "ok";
  auto strings = parse_sst({sst, continue1, continue2});
  ASSERT_TRUE(strings) << strings.error();
  EXPECT_EQ(*strings, (std::vector<std::string>{"ab한글", "xyz", "ok"}));

  // Compressed after a wide start.
  auto mixed = parse_sst({le32(1) + le32(1) + le16(3) + std::string("\x01\x41\x00", 3), std::string("\x00", 1) + "BC"});
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ(*mixed, std::vector<std::string>{"ABC"});

  struct Bad {
    const char* name;
    std::vector<std::string> parts;
  };
  // Each case promises more than it holds: 10 characters with 3 present, 5 runs of 4 bytes with
  // nothing after the one character, and a two-byte character count cut after its first byte.
  const Bad bad[] = {
      {"characters past the end", {le32(1) + le32(1) + le16(10) + std::string("\x00", 1) + "abc"}},
      {"runs past the end", {le32(1) + le32(1) + le16(1) + std::string("\x08", 1) + le16(5) + "a"}},
      {"header cut", {le32(1) + le32(1) + std::string("\x05", 1)}},
  };
  for (const Bad& c : bad) {
    // The views point into the case's own strings, which outlive the call.
    std::vector<std::string_view> views(c.parts.begin(), c.parts.end());
    auto result = parse_sst(views);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), "the shared strings run past their records") << c.name;
  }
}

TEST(XlsbRecords, Framing) {
  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t type;
    std::size_t size;
  };
  // Type and size are both stored seven bits to a byte, low bits first, with the high bit saying
  // that another byte follows. E9 04 is 0x69 + (4 << 7) = 105 + 512 = 617, and 80 01 is 0 + (1 <<
  // 7) = 128. The literal is split before "abc" because those letters are hex digits and would be
  // taken into the escape.
  const Case cases[] = {
      {"one-byte type and size", std::string("\x07\x03" "abc", 5), 7, 3},
      {"two-byte type", std::string("\xE9\x04\x00", 3), 617, 0},
      {"two-byte size", std::string("\x02\x80\x01", 3) + std::string(128, 'x'), 2, 128},
  };
  for (const Case& c : cases) {
    std::size_t pos = 0;
    auto record = next_xlsb_record(c.bytes, pos);
    // Two layers are checked: that reading succeeded, and that it produced a record.
    ASSERT_TRUE(record && *record) << c.name;
    EXPECT_EQ((*record)->type, c.type) << c.name;
    EXPECT_EQ((*record)->data.size(), c.size) << c.name;
    // The call must move pos past header and payload together, since the next record is read from
    // there.
    EXPECT_EQ(pos, c.bytes.size()) << c.name;
  }
  // A payload shorter than its size (5 promised, 2 present), a type whose continuation byte is
  // absent, and a size still marked as continued in its fourth byte, far beyond what is left. The
  // lengths 4, 1 and 6 name the case on failure.
  for (const std::string& broken : {std::string("\x07\x05" "ab", 4), std::string("\x81", 1),
                                    std::string("\x01\xFF\xFF\xFF\xFF\x01", 6)}) {
    std::size_t pos = 0;
    EXPECT_FALSE(next_xlsb_record(broken, pos)) << broken.size();
  }
}

TEST(Xls, SameCsvAsTheXlsx) {
  for (const char* sheet : {"Grades", "Offset"}) {
    EXPECT_EQ(csv_of(fixture("grades.xls"), sheet), csv_of(fixture("grades.xlsx"), sheet)) << sheet;
  }
  auto xls = open_sheet(fixture("grades.xls"), std::nullopt);
  ASSERT_TRUE(xls);
  // The CSV cannot show these kinds: a whole floating cell prints like an integer, and an error
  // prints like an empty cell. They are checked on the cells themselves.
  EXPECT_EQ(xls->rows[1][1].kind, CellKind::integer) << "an RK integer";
  EXPECT_EQ(xls->rows[1][5].kind, CellKind::error);
  EXPECT_EQ(xls->rows[1][4].kind, CellKind::boolean);
}

TEST(Xls, RefusedFiles) {
  test_support::TempEnvironment folders;
  // An encrypted copy: FILEPASS right after the first BOF.
  auto original = doctext::CompoundFile::open(fixture("grades.xls"));
  ASSERT_TRUE(original);
  std::string stream = *original->read("Workbook");
  // A record is a 16-bit type, a 16-bit size and then the body, so the first one ends at 4 + size;
  // size bytes 10 00 would put the end at 20. The casts keep bytes from 0x80 up from being
  // sign-extended.
  const std::size_t bof_end = 4 + (static_cast<unsigned char>(stream[2]) | static_cast<unsigned char>(stream[3]) << 8);
  // Four bytes of header, then the six-byte body its length announces. The cells behind it stay as
  // they were, so the refusal has to come from this record.
  stream.insert(bof_end, le16(0x002F) + le16(6) + le16(0) + le16(0x1234) + le16(0x5678));
  write_compound(folders.root / "encrypted.xls", {{"Workbook", stream}});
  // The stream holds nothing but zeros, so the BIFF5 answer can come from the stream name alone,
  // not from its records.
  write_compound(folders.root / "old.xls", {{"Book", std::string(64, '\0')}});
  write_compound(folders.root / "empty.xls", {{"Other", "x"}});
  // Starts with the first half of the eight-byte compound-file signature and goes on as plain
  // text, so the container itself cannot be opened.
  write(folders.root / "x.xls", std::string("\xD0\xCF\x11\xE0 random bytes and more random bytes", 40));
  // An extension that names no workbook format, and below it a known one in capitals; both copies
  // must still open.
  fs::copy_file(fixture("grades.xls"), folders.root / "grades.data");
  fs::copy_file(fixture("grades.xlsx"), folders.root / "grades.XLSX");

  EXPECT_EQ(csv_of(folders.root / "encrypted.xls"),
            "ERR: can't open the workbook: the workbook is encrypted (password-protected)");
  EXPECT_EQ(csv_of(folders.root / "old.xls"),
            "ERR: can't open the workbook: an Excel 5/95 workbook (BIFF5) can't be read: save it as .xlsx");
  EXPECT_EQ(csv_of(folders.root / "empty.xls"), "ERR: can't open the workbook: no Workbook stream in the file");
  // Only the prefix is compared; the wording after it is left open.
  EXPECT_TRUE(csv_of(folders.root / "x.xls").starts_with("ERR: can't open the workbook: ")) << csv_of(folders.root / "x.xls");
  EXPECT_EQ(csv_of(folders.root / "grades.data", "Offset"), "C5,7\nC6,8\n") << "the fallback chain opens it as xls";
  EXPECT_EQ(csv_of(folders.root / "grades.XLSX", "Offset"), "C5,7\nC6,8\n");
}

TEST(Xls, DamagedCopiesAnswer) {
  test_support::TempEnvironment folders;
  const std::string bytes = links_test::read_whole(fixture("grades.xls"));
  const fs::path path = folders.root / "damaged.xls";
  // No particular answer is expected from a damaged copy. The test passes when every call returns,
  // with a sheet or an error, instead of crashing or hanging.
  std::size_t answered = 0;
  // Starts at length 0, so the empty file is among the cuts.
  for (std::size_t length = 0; length < bytes.size(); length += 211) {
    write(path, bytes.substr(0, length));
    (void)read_workbook_sheet(path, std::nullopt);
    ++answered;
  }
  for (std::size_t at = 0; at < bytes.size(); at += 97) {
    std::string flipped = bytes;
    // XOR with a nonzero mask changes the byte whatever its value was, so no copy is accidentally
    // intact.
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
    write(path, flipped);
    // Where the damage still lets a sheet through, its cells are turned into CSV as well, because
    // a bad value might only show when it is formatted.
    if (auto sheet = read_workbook_sheet(path, std::nullopt)) (void)sheet_csv(sheet->rows);
    ++answered;
  }
  // The Workbook stream itself cut and flipped, repacked: the records' own
  // lengths are what gets checked.
  auto original = doctext::CompoundFile::open(fixture("grades.xls"));
  ASSERT_TRUE(original);
  const std::string stream = *original->read("Workbook");
  for (std::size_t length = 0; length < stream.size(); length += 499) {
    // The container is rebuilt around each cut stream and is therefore sound, which lets the
    // damage reach the record reader instead of stopping at the container.
    write_compound(path, {{"Workbook", stream.substr(0, length)}});
    (void)read_workbook_sheet(path, std::nullopt);
    ++answered;
  }
  for (std::size_t at = 0; at < stream.size(); at += 131) {
    std::string flipped = stream;
    // Inverting all the bits turns a small length into a large one: 0x0E becomes 0xF1.
    flipped[at] = static_cast<char>(flipped[at] ^ 0xFF);
    write_compound(path, {{"Workbook", flipped}});
    if (auto sheet = read_workbook_sheet(path, std::nullopt)) (void)sheet_csv(sheet->rows);
    ++answered;
  }
  // Guards against a hollow pass: with an empty fixture the loops would not run at all.
  EXPECT_GT(answered, 100u);
}

}  // namespace
}  // namespace orvane::links

namespace orvane::links {
namespace {

// LibreOffice's CSV of the committed xlsb, with its two known differences
// made ours: error cells are empty, booleans are true/false.
std::string reference_csv() {
  std::string text = links_test::read_whole(fixture("grades-xlsb.csv"));
  // The commas are part of each pattern, so a whole cell has to match and not a word inside a
  // longer text. A cell at the start or end of a line is therefore left alone.
  for (const auto& [theirs, ours] : std::vector<std::pair<std::string, std::string>>{
           {",TRUE,", ",true,"}, {",FALSE,", ",false,"}, {",#DIV/0!,", ",,"}}) {
    // Searches from the start after each replacement, because neighbours share a comma:
    // ",TRUE,TRUE," becomes ",true,TRUE," and the second cell is found on the next turn. The loop
    // ends since no replacement contains its own pattern.
    for (std::size_t at; (at = text.find(theirs)) != std::string::npos;) text.replace(at, theirs.size(), ours);
  }
  return text;
}

// The parts of the committed xlsb, in archive order.
std::vector<std::pair<std::string, std::string>> xlsb_parts() {
  std::vector<std::pair<std::string, std::string>> parts;
  auto archive = ZipArchive::open(fixture("grades.xlsb"));
  // An archive that does not open gives an empty list, so callers assert that the list is not
  // empty before using it.
  if (!archive) return parts;
  for (const std::string& name : archive->names()) parts.emplace_back(name, *archive->read(name, 1 << 20));
  return parts;
}

TEST(Xlsb, SameCsvAsLibreOfficeMadeOfIt) {
  EXPECT_EQ(csv_of(fixture("grades.xlsb")), reference_csv());
  auto sheet = open_sheet(fixture("grades.xlsb"), std::nullopt);
  ASSERT_TRUE(sheet) << sheet.error();
  EXPECT_EQ(sheet->names, std::vector<std::string>{"Grades"});
  // Kinds and flags are checked apart from the CSV, which drops them: the error keeps its code in
  // text although it prints as an empty cell, and a duration is told from a date by its flag.
  EXPECT_EQ(sheet->rows[1][1].kind, CellKind::integer) << "an RK integer";
  EXPECT_EQ(sheet->rows[1][2].kind, CellKind::date_time);
  EXPECT_TRUE(sheet->rows[1][3].duration);
  EXPECT_EQ(sheet->rows[1][5].text, "#DIV/0!");
  EXPECT_EQ(cell_text(sheet->rows[1][6]), "180") << "a formula's cached result";
}

TEST(Xlsb, DamagedCopiesAnswer) {
  test_support::TempEnvironment folders;
  const fs::path path = folders.root / "damaged.xlsb";
  std::size_t answered = 0;
  const std::string bytes = links_test::read_whole(fixture("grades.xlsb"));
  for (std::size_t length = 0; length < bytes.size(); length += 41) {
    write(path, bytes.substr(0, length));
    (void)read_workbook_sheet(path, std::nullopt);
    ++answered;
  }
  // The parts themselves cut and flipped, repacked: record lengths are what
  // gets checked.
  auto parts = xlsb_parts();
  ASSERT_FALSE(parts.empty());
  // Damages one part at a time while the others stay intact, so the reader gets as far as that
  // part.
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const std::string original = parts[index].second;
    for (std::size_t at = 0; at < original.size(); at += 7) {
      // At 0 the part is present but empty.
      parts[index].second = original.substr(0, at);
      links_test::write_zip(path, parts);
      if (auto sheet = read_workbook_sheet(path, std::nullopt)) (void)sheet_csv(sheet->rows);
      std::string flipped = original;
      flipped[at] = static_cast<char>(flipped[at] ^ 0xFF);
      parts[index].second = flipped;
      links_test::write_zip(path, parts);
      if (auto sheet = read_workbook_sheet(path, std::nullopt)) (void)sheet_csv(sheet->rows);
      answered += 2;
    }
    // Restored before moving on; otherwise the damage would pile up and an earlier part could end
    // the reading before the current one is reached.
    parts[index].second = original;
  }
  EXPECT_GT(answered, 100u);
}

TEST(Xlsb, FarCellIsRefused) {
  test_support::TempEnvironment folders;
  auto parts = xlsb_parts();
  ASSERT_FALSE(parts.empty());
  // A sheet of A1 and XFD1048576: BrtRowHdr, BrtCellRk, twice.
  auto row = [](std::uint32_t number) {
    return std::string("\x00\x11", 2) + le32(number) + le32(0) + le16(255) + le16(0) + std::string(1, '\0') + le32(0);
  };
  // Type 2 and size 12: column, a zero word and the RK value, here the integer 7.
  auto rk = [](std::uint32_t column) { return std::string("\x02\x0C", 2) + le32(column) + le32(0) + le32((7u << 2) | 2); };
  for (auto& [name, bytes] : parts)
    if (name == "xl/worksheets/sheet1.bin") bytes = row(0) + rk(0) + row(1048575) + rk(16383);
  links_test::write_zip(folders.root / "far.xlsb", parts);
  // Two cells are enough to be refused, so the limit works on the extent, not on the number of
  // cells stored. Zero-based 1048575 and 16383 appear as counts, one higher.
  EXPECT_EQ(csv_of(folders.root / "far.xlsb"),
            "ERR: sheet 「Grades」: too large to read (1048576 rows × 16384 columns)");
}

TEST(Xls, FarCellIsRefused) {
  test_support::TempEnvironment folders;
  auto original = doctext::CompoundFile::open(fixture("grades.xls"));
  ASSERT_TRUE(original);
  std::string stream = *original->read("Workbook");
  // A NUMBER record in the last row and column, put before the first sheet's
  // EOF (the last record of the stream belongs to the last sheet).
  auto number = le16(0x0203) + le16(14) + le16(65535) + le16(255) + le16(15) + std::string(8, '\0');
  // Walk the records to find the second EOF (globals, then the first sheet).
  std::size_t pos = 0;
  int eofs = 0;
  // Runs while a whole four-byte header is left, so the reads below stay inside the stream.
  while (pos + 4 <= stream.size()) {
    const std::uint16_t type = static_cast<unsigned char>(stream[pos]) | static_cast<unsigned char>(stream[pos + 1]) << 8;
    const std::size_t size = static_cast<unsigned char>(stream[pos + 2]) | static_cast<unsigned char>(stream[pos + 3]) << 8;
    // Stops with pos on the start of the EOF record, so the insertion lands before it and still
    // belongs to the first sheet. The counter moves only for EOF records because the type is
    // tested first.
    if (type == 0x000A && ++eofs == 2) break;
    pos += 4 + size;
  }
  // If the walk ran out early, pos would not stand on an EOF and the insertion would prove
  // nothing.
  ASSERT_EQ(eofs, 2);
  stream.insert(pos, number);
  // The second sheet's offset moved; only the first sheet is read here.
  write_compound(folders.root / "far.xls", {{"Workbook", stream}});
  EXPECT_EQ(csv_of(folders.root / "far.xls", "Grades"),
            "ERR: sheet 「Grades」: too large to read (65536 rows × 256 columns)");
}

}  // namespace
}  // namespace orvane::links

namespace orvane::links {
namespace {

// The cached results of the formula records and the cell records the
// fixture does not hold, in one row.
TEST(Xlsb, FormulaResultsAndOtherCells) {
  test_support::TempEnvironment folders;
  auto parts = xlsb_parts();
  ASSERT_FALSE(parts.empty());
  // Writes type and size as one byte each, which holds up to 127; beyond that the high bit would
  // announce another byte. The longest record here is the string formula: 8 + 8 + 10 = 26 bytes.
  auto record = [](char type, const std::string& data) { return std::string(1, type) + static_cast<char>(data.size()) + data; };
  auto cell = [](std::uint32_t column) { return le32(column) + le32(0); };
  // A 32-bit count of UTF-16 units, then the units low byte first: two Korean syllables take 4 + 4
  // bytes.
  auto wide = [](const std::u16string& text) {
    std::string out = le32(static_cast<std::uint32_t>(text.size()));
    for (char16_t unit : text) out += le16(unit);
    return out;
  };
  const std::string formula_tail = le16(0) + le32(0) + le32(0);  // flags, no tokens, no extra data
  // One row header, then cells in columns 0 to 6. The unknown record sits before the last cell, so
  // that cell is read correctly only if the reader skips the unknown one by its length.
  const std::string sheet =
      record(0, le32(0) + le32(0) + le16(255) + le16(0) + std::string(1, '\0') + le32(0)) +
      record(8, cell(0) + wide(u"문자") + formula_tail) +      // BrtFmlaString
      record(10, cell(1) + std::string(1, '\1') + formula_tail) +  // BrtFmlaBool
      record(11, cell(2) + std::string(1, '\x2A') + formula_tail) +  // BrtFmlaError #N/A
      record(1, cell(3)) +                                     // BrtCellBlank
      record(6, cell(4) + wide(u"st")) +                       // BrtCellSt
      record(2, cell(5) + le32((1234u << 2) | 3)) +            // BrtCellRk ÷100
      record(static_cast<char>(0x7F), std::string(3, 'x')) +   // an unknown record
      record(2, cell(6) + le32(0x3FF80000u));                  // BrtCellRk floating
  for (auto& [name, bytes] : parts)
    if (name == "xl/worksheets/sheet1.bin") bytes = sheet;
  links_test::write_zip(folders.root / "cells.xlsb", parts);
  auto opened = open_sheet(folders.root / "cells.xlsb", std::nullopt);
  ASSERT_TRUE(opened) << opened.error();
  // The error in column 2 and the blank in column 3 both print as nothing, hence the three commas
  // in a row; the checks below tell the error from the blank.
  EXPECT_EQ(sheet_csv(opened->rows), "문자,true,,,st,12.34,1.5\n");
  EXPECT_EQ(opened->rows[0][2].kind, CellKind::error);
  EXPECT_EQ(opened->rows[0][2].text, "#N/A");
  EXPECT_EQ(opened->rows[0][5].kind, CellKind::floating);
}

}  // namespace
}  // namespace orvane::links
