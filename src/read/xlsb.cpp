// The binary Office Open XML workbook reader (xlsb): the workbook part's
// sheets (relationship ids in order) and 1904 flag, the relationships, the
// shared strings, the formats of the cell styles for the date rule, and one
// sheet part at a time. Unknown records are passed over.
#include "read/xlsb.h"

#include <map>

#include "read/binary_cells.h"
#include "read/ooxml_parts.h"
#include "read/workbook.h"

namespace orvane::links {
namespace {

// Ids compared with XlsbRecord::type. The row and cell records fill 0 to 11 without a gap, and
// read_cells drops whatever lies above kFormulaError, so a cell id past 11 would need that test
// widened.
enum : std::uint32_t {
  kRowHeader = 0,
  kCellBlank = 1,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellString = 6,
  kCellSharedString = 7,
  kFormulaString = 8,
  kFormulaNumber = 9,
  kFormulaBool = 10,
  kFormulaError = 11,
  kSharedStringItem = 19,
  kFormat = 44,
  kXf = 47,
  kWorkbookProperties = 153,
  kBundleSheet = 156,
  kBeginCellXfs = 617,
  kEndCellXfs = 618,
};

constexpr std::string_view kWorkbookPart = "xl/workbook.bin";

// An XLWideString: a 32-bit count of UTF-16 code units, then the units. A
// nullable one with the count 0xFFFFFFFF is null (nothing).
Result<std::optional<std::string>> wide_string(FieldReader& fields, bool nullable) {
  const std::uint32_t count = TRY(fields.u32());
  if (nullable && count == 0xFFFFFFFF) return std::optional<std::string>();
  // The count is compared with half of what is left instead of being doubled first, because
  // doubling can wrap in 32 bits: 0x80000001 * 2 gives 2. With 7 bytes left, 3 units pass and 4
  // fail.
  if (count > fields.remaining() / 2) return fail("a string runs past its record");
  return std::optional<std::string>(utf16le_to_utf8(TRY(fields.bytes(static_cast<std::size_t>(count) * 2))));
}

// With `nullable` false a success holds a string, so value_or only unwraps it, and 0xFFFFFFFF
// counts as an ordinary length.
Result<std::string> text_of(FieldReader& fields) { return TRY(wide_string(fields, false)).value_or(""); }

// `part` is a path inside the archive. It stays empty when no relationship matches, which
// read_sheet reports only when that sheet is asked for.
struct SheetEntry {
  std::string name;
  std::string part;
};

// load() fills the names, strings, styles and date flag once, before open() hands the book out.
// read_sheet then only uses them and reads its sheet's part from the archive anew on each call.
class XlsbWorkbook : public Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path) {
    auto archive = TRY(ZipArchive::open(path));
    if (!archive.contains(kWorkbookPart)) return fail("not a binary workbook (no xl/workbook.bin)");
    auto book = std::unique_ptr<XlsbWorkbook>(new XlsbWorkbook(std::move(archive)));
    TRY_STATUS(book->load());
    return std::unique_ptr<Workbook>(std::move(book));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<Rows> read_sheet(std::size_t index) override {
    // `index` counts as in sheet_names(); past the end, at() throws instead of returning an error.
    const SheetEntry& sheet = sheets_.at(index);
    if (sheet.part.empty() || !archive_.contains(sheet.part)) return fail("the workbook names no part for this sheet");
    const std::string part = TRY(read_part(archive_, sheet.part));
    // The grid lives here and not in read_cells so that too_large() can still be asked after
    // read_cells has failed.
    CellGrid grid;
    auto rows = read_cells(part, grid);
    // The size refusal stands alone; other failures name the part.
    if (!rows && !grid.too_large()) return fail(sheet.part + ": " + rows.error());
    return rows;
  }

 private:
  explicit XlsbWorkbook(ZipArchive archive) : archive_(std::move(archive)) {}

  // Hands the records to `visit` in file order and stops at the first failure, either of the
  // framing or of `visit`. Each record's data is a view into `part`, so callers keep the part's
  // string alive during the walk.
  template <typename Visit>
  static Status each_record(std::string_view part, Visit visit) {
    std::size_t pos = 0;
    while (true) {
      auto record = TRY(next_xlsb_record(part, pos));
      if (!record) return {};
      TRY_STATUS(visit(*record));
    }
  }

  Status load() {
    std::vector<Relationship> relationships;
    if (archive_.contains("xl/_rels/workbook.bin.rels")) {
      const std::string rels = TRY(read_part(archive_, "xl/_rels/workbook.bin.rels"));
      auto parsed = parse_relationships(rels, "xl/");
      if (!parsed) return fail("xl/_rels/workbook.bin.rels: " + parsed.error());
      relationships = std::move(*parsed);
    }
    const std::string workbook = TRY(read_part(archive_, kWorkbookPart));
    auto loaded = each_record(workbook, [&](const XlsbRecord& record) -> Status {
      FieldReader fields(record.data, "a workbook record");
      if (record.type == kWorkbookProperties) {
        // Only the lowest bit of the flags tells the date system, so 0x21 means 1904 and 0x20 does
        // not.
        date1904_ = TRY(fields.u32()) & 0x01;
      } else if (record.type == kBundleSheet) {
        TRY_STATUS(fields.skip(8));  // visibility, tab id
        // The id comes before the name in the record, and the reader only moves forward, so this
        // order must stay. A null id matches no relationship and leaves the part empty.
        const std::optional<std::string> id = TRY(wide_string(fields, true));
        SheetEntry entry{TRY(text_of(fields)), {}};
        for (const Relationship& relationship : relationships)
          if (id && relationship.id == *id) entry.part = relationship.target;
        // Both lists grow together, also for a sheet without a part, so that one index picks the
        // same sheet in each.
        names_.push_back(entry.name);
        sheets_.push_back(std::move(entry));
      }
      return {};
    });
    if (!loaded) return fail(std::string(kWorkbookPart) + ": " + loaded.error());

    const std::string strings_part = target_of_type(relationships, "/sharedStrings", "xl/sharedStrings.bin");
    if (archive_.contains(strings_part)) {
      const std::string part = TRY(read_part(archive_, strings_part));
      auto done = each_record(part, [&](const XlsbRecord& record) -> Status {
        // Cells name a shared string by its position among these items, so each item must add
        // exactly one entry, in file order.
        if (record.type != kSharedStringItem) return {};
        FieldReader fields(record.data, "a shared string");
        TRY_STATUS(fields.skip(1));  // flags: rich text and phonetic data follow the string
        strings_.push_back(TRY(text_of(fields)));
        return {};
      });
      if (!done) return fail(strings_part + ": " + done.error());
    }

    const std::string styles_part = target_of_type(relationships, "/styles", "xl/styles.bin");
    if (archive_.contains(styles_part)) {
      const std::string part = TRY(read_part(archive_, styles_part));
      // Codes and cell formats are collected first and joined after the walk, so a format may be
      // defined after the style that uses it.
      std::map<std::uint32_t, std::string> codes;
      std::vector<std::uint16_t> xf_formats;
      bool in_cell_xfs = false;
      auto done = each_record(part, [&](const XlsbRecord& record) -> Status {
        FieldReader fields(record.data, "a style record");
        if (record.type == kFormat) {
          const std::uint16_t id = TRY(fields.u16());
          codes[id] = TRY(text_of(fields));
        } else if (record.type == kBeginCellXfs) {
          in_cell_xfs = true;
        } else if (record.type == kEndCellXfs) {
          in_cell_xfs = false;
        } else if (record.type == kXf && in_cell_xfs) {
          // Xf records outside the begin and end pair are passed over: cells count styles from the
          // first one inside it, and extra entries would shift them all.
          TRY_STATUS(fields.skip(2));  // parent style
          xf_formats.push_back(TRY(fields.u16()));
        }
        return {};
      });
      if (!done) return fail(styles_part + ": " + done.error());
      for (std::uint16_t format : xf_formats) {
        auto code = codes.find(format);
        // A format without a code of its own passes an empty view, which leaves number_style only
        // the id to go by.
        styles_.push_back(number_style(format, code == codes.end() ? std::string_view() : code->second));
      }
    }
    return {};
  }

  // A style index past the table reads as a plain number, so a workbook without a styles part
  // still yields its numbers.
  NumberStyle style_of(std::uint32_t xf) const { return xf < styles_.size() ? styles_[xf] : NumberStyle::number; }

  Result<Rows> read_cells(std::string_view part, CellGrid& grid) {
    // Cell records carry a column but no row; they belong to the latest row header, whose number
    // is already counted from 0.
    std::uint64_t row = 0;
    auto done = each_record(part, [&](const XlsbRecord& record) -> Status {
      // This comes before any field is read, since an unrelated record shorter than eight bytes
      // would otherwise fail the sheet.
      if (record.type > kFormulaError) return {};
      FieldReader fields(record.data, "a cell record");
      if (record.type == kRowHeader) {
        row = TRY(fields.u32());
        return {};
      }
      const std::uint32_t column = TRY(fields.u32());
      // The style index is the low 24 bits: 0x01000005 means style 5.
      const std::uint32_t style = TRY(fields.u32()) & 0xFFFFFF;
      switch (record.type) {
        case kCellBlank: return {};
        case kCellRk: return grid.put(row, column, rk_cell(TRY(fields.u32()), style_of(style), date1904_));
        // A formula record begins like the plain cell of its kind, with the stored result first,
        // so both share a case and the bytes after the result stay unread.
        case kCellError:
        case kFormulaError: return grid.put(row, column, Cell::make_error(error_text(TRY(fields.u8()))));
        case kCellBool:
        case kFormulaBool: return grid.put(row, column, Cell::make_boolean(TRY(fields.u8()) != 0));
        case kCellReal:
        case kFormulaNumber: return grid.put(row, column, number_cell(TRY(fields.f64()), style_of(style), date1904_));
        case kCellString:
        case kFormulaString: return grid.put(row, column, Cell::make_text(TRY(text_of(fields))));
        case kCellSharedString: {
          const std::uint32_t index = TRY(fields.u32());
          if (index >= strings_.size()) return fail("shared string " + std::to_string(index) + " does not exist");
          return grid.put(row, column, Cell::make_text(strings_[index]));
        }
        default: return {};
      }
    });
    if (!done) return fail(done.error());
    return std::move(grid).rows();
  }

  ZipArchive archive_;
  std::vector<SheetEntry> sheets_;
  std::vector<std::string> names_;
  std::vector<std::string> strings_;
  std::vector<NumberStyle> styles_;
  bool date1904_ = false;
};

}  // namespace

Result<std::optional<XlsbRecord>> next_xlsb_record(std::string_view part, std::size_t& pos) {
  if (pos >= part.size()) return std::optional<XlsbRecord>();
  // Moves the caller's `pos` itself, so after a failure `pos` may stand inside a record and the
  // walk cannot go on from there.
  const auto byte = [&]() -> Result<std::uint8_t> {
    if (pos >= part.size()) return fail("a record runs past the end of its part");
    return static_cast<std::uint8_t>(part[pos++]);
  };
  std::uint32_t type = TRY(byte());
  // Low bits come first: the bytes E9 04 give 0x69 + (4 << 7) = 105 + 512 = 617, kBeginCellXfs.
  // The second byte's high bit is dropped, as no third byte follows.
  if (type & 0x80) type = (type & 0x7F) | (static_cast<std::uint32_t>(TRY(byte()) & 0x7F) << 7);
  std::uint32_t size = 0;
  // The size is built the same way: 90 03 gives 16 + (3 << 7) = 400. Stopping at four bytes keeps
  // it within 28 bits.
  for (int index = 0;; ++index) {
    const std::uint8_t value = TRY(byte());
    size |= static_cast<std::uint32_t>(value & 0x7F) << (7 * index);
    if (!(value & 0x80)) break;
    if (index == 3) return fail("a record's size runs past four bytes");
  }
  // `pos` is at most part.size() here, so the subtraction cannot wrap.
  if (size > part.size() - pos) return fail("a record runs past the end of its part");
  XlsbRecord record{type, part.substr(pos, size)};
  pos += size;
  return std::optional<XlsbRecord>(record);
}

Result<std::unique_ptr<Workbook>> open_xlsb(const std::filesystem::path& path) { return XlsbWorkbook::open(path); }

}  // namespace orvane::links
