// The legacy Excel reader (xls, BIFF8): the "Workbook" stream of the compound
// file, its globals (encryption, date system, formats, cell styles, sheets,
// shared strings across CONTINUE records) and one worksheet substream at a
// time. Every length taken from the file is checked against what remains.
#include <map>

#include "doctext/compound_file.h"
#include "read/binary_cells.h"
#include "read/xls.h"
#include "read/workbook.h"

namespace orvane::links {
namespace {

// The record types this reader acts on. Any other type is stepped over by its size, so a new one
// needs an entry here and a case in read_globals or read_cells.
enum : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kFormat = 0x041E,
  kBof = 0x0809,
};

// data is a view into the stream, not a copy, so a record must not outlive the string it was read
// from.
struct Record {
  std::uint16_t type;
  std::string_view data;
  std::size_t offset;  // of its header in the stream
};

// The records of the stream from `offset`, one at a time.
class RecordReader {
 public:
  RecordReader(std::string_view stream, std::size_t offset) : stream_(stream), pos_(offset) {}
  // The next record, or nothing at the end of the stream.
  Result<std::optional<Record>> next() {
    // Exactly no bytes left is a normal end; one to three bytes left are a cut header and an
    // error.
    if (pos_ >= stream_.size()) return std::optional<Record>();
    if (stream_.size() - pos_ < 4) return fail("a record runs past the end of the workbook stream");
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(stream_[pos_ + i]); };
    // Both header fields are little-endian: the bytes 09 08 10 00 give type 0x0809 and size 16.
    // The size counts the data only, without these four bytes.
    const auto type = static_cast<std::uint16_t>(at(0) | at(1) << 8);
    const std::size_t size = at(2) | at(3) << 8;
    if (size > stream_.size() - pos_ - 4) return fail("a record runs past the end of the workbook stream");
    Record record{type, stream_.substr(pos_ + 4, size), pos_};
    pos_ += 4 + size;
    return std::optional<Record>(record);
  }
  // The next record without taking it, or nothing.
  std::optional<std::uint16_t> peek_type() const {
    // The second test matters when pos_ lies beyond the end: the unsigned subtraction then wraps
    // to a huge number and passes the first one.
    if (stream_.size() - pos_ < 4 || pos_ >= stream_.size()) return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(stream_[pos_]) |
                                      static_cast<unsigned char>(stream_[pos_ + 1]) << 8);
  }

 private:
  std::string_view stream_;
  std::size_t pos_;
};

// An XLUnicodeString (16-bit count) or ShortXLUnicodeString (8-bit count)
// within one record.
Result<std::string> read_unicode(FieldReader& reader, bool short_count) {
  // The count is in UTF-16 units, not bytes: 5 units take 10 bytes when the flag's lowest bit is
  // set and 5 otherwise. The short form holds only the low byte of each unit, which is why it
  // reads as Latin-1.
  const std::size_t count = short_count ? TRY(reader.u8()) : TRY(reader.u16());
  const std::uint8_t flags = TRY(reader.u8());
  if (flags & 0x01) return utf16le_to_utf8(TRY(reader.bytes(count * 2)));
  return latin1_to_utf8(TRY(reader.bytes(count)));
}

// The shared-string table: the SST record and its CONTINUE records, read as
// one run of bytes, except that character data cut by a record boundary
// starts the next record with a fresh compression flag.
class SstReader {
 public:
  explicit SstReader(std::vector<std::string_view> parts) : parts_(std::move(parts)) {}

  Result<std::vector<std::string>> read() {
    TRY_STATUS(skip(4));  // total count
    const std::uint32_t unique = TRY(u32());
    std::vector<std::string> strings;
    // The announced number only bounds the loop. Nothing is reserved from it, so a false, huge
    // count costs no memory.
    for (std::uint32_t index = 0; index < unique; ++index) {
      if (at_end()) break;  // fewer strings than announced: take what is there
      strings.push_back(TRY(string()));
    }
    return strings;
  }

 private:
  // Looks ahead on copies of the position, so asking does not move the reader. Empty parts are
  // passed over as well.
  bool at_end() const {
    std::size_t part = part_, pos = pos_;
    while (part < parts_.size() && pos >= parts_[part].size()) ++part, pos = 0;
    return part >= parts_.size();
  }
  // Moves past finished parts; error when none is left.
  Status ensure() {
    while (part_ < parts_.size() && pos_ >= parts_[part_].size()) ++part_, pos_ = 0;
    // On success pos_ lies inside parts_[part_] with at least one byte left, which the callers
    // rely on when they index the part.
    if (part_ >= parts_.size()) return fail("the shared strings run past their records");
    return {};
  }
  Result<std::uint8_t> byte() {
    TRY_STATUS(ensure());
    return static_cast<std::uint8_t>(parts_[part_][pos_++]);
  }
  // Built byte by byte, because a number may be cut by a record boundary, with its low byte ending
  // one part and its high byte starting the next.
  Result<std::uint16_t> u16() {
    const std::uint16_t low = TRY(byte());
    return static_cast<std::uint16_t>(low | TRY(byte()) << 8);
  }
  Result<std::uint32_t> u32() {
    const std::uint32_t low = TRY(u16());
    return low | static_cast<std::uint32_t>(TRY(u16())) << 16;
  }
  // Crosses record boundaries: skipping 10 bytes with 4 left in the part takes 4, then 6 from the
  // next. A count of 0 succeeds even at the very end, which the last string of the table needs.
  Status skip(std::uint64_t count) {
    while (count > 0) {
      TRY_STATUS(ensure());
      const std::uint64_t step = std::min<std::uint64_t>(count, parts_[part_].size() - pos_);
      pos_ += static_cast<std::size_t>(step);
      count -= step;
    }
    return {};
  }
  // The header gives the sizes of two blocks that lie behind the characters. Both sizes are read
  // only when their flag bit is set, and both blocks must be skipped, or the next string would
  // start in the middle of them.
  Result<std::string> string() {
    const std::uint16_t count = TRY(u16());
    const std::uint8_t flags = TRY(byte());
    bool wide = flags & 0x01;
    const std::uint16_t runs = (flags & 0x08) ? TRY(u16()) : 0;
    const std::uint32_t phonetic = (flags & 0x04) ? TRY(u32()) : 0;
    // Both widths are gathered as UTF-16LE, since the width can change at a boundary. Converting
    // only at the end also keeps a surrogate pair together when its halves lie in two records.
    std::string units;  // UTF-16LE
    std::size_t left = count;
    bool first = true;
    while (left > 0) {
      if (!first && pos_ >= parts_[part_].size()) {
        // The characters go on in the next CONTINUE record, which repeats
        // the compression flag.
        TRY_STATUS(ensure());
        wide = TRY(byte()) & 0x01;
      } else if (first) {
        TRY_STATUS(ensure());
      }
      first = false;
      const std::size_t available = parts_[part_].size() - pos_;
      const std::size_t width = wide ? 2 : 1;
      // Takes whole characters only. With 10 wide characters left and 7 bytes in the part, 7 / 2
      // gives 3; the odd byte then makes take 0 in the next round, so a character cut in half is
      // an error and the loop can't stall.
      const std::size_t take = std::min(left, available / width);
      if (take == 0) return fail("the shared strings run past their records");
      const std::string_view chunk = parts_[part_].substr(pos_, take * width);
      if (wide) {
        units.append(chunk);
      } else {
        // A compressed character is the low byte of its unit: "A" (41) becomes 41 00.
        for (char c : chunk) units.push_back(c), units.push_back('\0');
      }
      pos_ += take * width;
      left -= take;
    }
    TRY_STATUS(skip(static_cast<std::uint64_t>(runs) * 4));  // rich-text runs
    TRY_STATUS(skip(phonetic));                             // phonetic block
    return utf16le_to_utf8(units);
  }

  std::vector<std::string_view> parts_;
  std::size_t part_ = 0;
  std::size_t pos_ = 0;
};

// offset is where the sheet's own BOF record lies, counted from the start of the workbook stream.
struct SheetEntry {
  std::string name;
  std::uint32_t offset;
};

class XlsWorkbook : public Workbook {
 public:
  // The stream must be in place before read_globals walks it, and the globals must be complete
  // before any sheet is read, as cells refer to their strings, styles and date system.
  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path) {
    auto file = doctext::CompoundFile::open(path);
    if (!file) return fail(file.error());
    if (!file->has_stream("Workbook")) {
      if (file->has_stream("Book")) return fail("an Excel 5/95 workbook (BIFF5) can't be read: save it as .xlsx");
      return fail("no Workbook stream in the file");
    }
    auto book = std::unique_ptr<XlsWorkbook>(new XlsWorkbook());
    book->stream_ = TRY(file->read("Workbook"));
    TRY_STATUS(book->read_globals());
    return std::unique_ptr<Workbook>(std::move(book));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  // names_ and sheets_ grow together, so an index into sheet_names() finds the matching offset;
  // at() throws for an index outside the list. Each call parses the sheet anew from the stream.
  Result<Rows> read_sheet(std::size_t index) override { return read_cells(sheets_.at(index).offset); }

 private:
  // Covers the stream from its start to the first EOF record, or to its end if there is none. The
  // worksheets are not read here, only their names and offsets.
  Status read_globals() {
    RecordReader records(stream_, 0);
    auto first = TRY(records.next());
    if (!first || first->type != kBof) return fail("the workbook stream does not begin with BOF");
    FieldReader bof(first->data, "BOF");
    if (TRY(bof.u16()) != 0x0600) return fail("not a BIFF8 workbook (Excel 97 or later)");
    // Format codes are matched to cell styles only after the loop, so the order of FORMAT and XF
    // records in the file does not matter.
    std::map<std::uint16_t, std::string> codes;
    std::vector<std::uint16_t> xf_formats;
    while (true) {
      auto record = TRY(records.next());
      if (!record || record->type == kEof) break;
      FieldReader fields(record->data, "a record");
      switch (record->type) {
        // The record contents after this one are encrypted, so reading on would give meaningless
        // values.
        case kFilePass: return fail("the workbook is encrypted (password-protected)");
        case kDateMode: date1904_ = TRY(fields.u16()) != 0; break;
        case kFormat: {
          const std::uint16_t id = TRY(fields.u16());
          codes[id] = TRY(read_unicode(fields, false));
          break;
        }
        case kXf: {
          TRY_STATUS(fields.skip(2));
          // Every XF record must add an entry, because cells name their style by its position in
          // this list.
          xf_formats.push_back(TRY(fields.u16()));
          break;
        }
        case kBoundSheet: {
          const std::uint32_t offset = TRY(fields.u32());
          // The byte passed over holds the sheet's visibility, so hidden worksheets are listed
          // like the others.
          TRY_STATUS(fields.skip(1));
          const std::uint8_t kind = TRY(fields.u8());
          std::string name = TRY(read_unicode(fields, true));
          if (kind == 0) {  // worksheets only
            // The name is copied here before the next line moves it away.
            names_.push_back(name);
            sheets_.push_back({std::move(name), offset});
          }
          break;
        }
        case kSst: {
          // The CONTINUE records are taken here; left to the outer loop they would be ignored and
          // a long table cut short. peek_type() has seen a full header, so next() gives a record
          // or an error, not an empty result.
          std::vector<std::string_view> parts{record->data};
          while (records.peek_type() == kContinue) parts.push_back(TRY(records.next())->data);
          strings_ = TRY(parse_sst(std::move(parts)));
          break;
        }
        default: break;
      }
    }
    for (std::uint16_t format : xf_formats) {
      // A format id without a FORMAT record is normal for built-in formats; number_style then gets
      // an empty code and has only the id to go by.
      auto code = codes.find(format);
      styles_.push_back(number_style(format, code == codes.end() ? std::string_view() : code->second));
    }
    return {};
  }

  // A style index past the list is not an error: with 20 styles, a cell naming style 25 is read as
  // a plain number.
  NumberStyle style_of(std::uint16_t xf) const { return xf < styles_.size() ? styles_[xf] : NumberStyle::number; }

  Result<Rows> read_cells(std::uint32_t offset) {
    // The offset comes from the file's sheet list and is checked only here, not when the list is
    // read.
    if (offset >= stream_.size()) return fail("the sheet lies past the end of the workbook stream");
    RecordReader records(stream_, offset);
    auto first = TRY(records.next());
    if (!first || first->type != kBof) return fail("the sheet does not begin with BOF");
    CellGrid grid;
    int depth = 1;  // charts embedded in the sheet bring BOF … EOF of their own
    // The cell whose formula's text comes in the next STRING record.
    bool string_pending = false;
    std::uint16_t pending_row = 0, pending_column = 0;
    while (depth > 0) {
      auto record = TRY(records.next());
      // A stream that ends without the sheet's EOF record still gives the cells found so far.
      if (!record) break;
      if (record->type == kBof) ++depth;
      if (record->type == kEof) --depth;
      // The sheet's own BOF was taken above, hence the start at 1. An embedded chart raises the
      // depth to 2 and its records are passed over; its EOF brings back 1, and the sheet's EOF
      // gives 0, which ends the loop.
      if (depth != 1) continue;
      FieldReader fields(record->data, "a cell record");
      switch (record->type) {
        case kNumber: {
          const std::uint16_t row = TRY(fields.u16()), column = TRY(fields.u16()), xf = TRY(fields.u16());
          TRY_STATUS(grid.put(row, column, number_cell(TRY(fields.f64()), style_of(xf), date1904_)));
          break;
        }
        case kRk: {
          const std::uint16_t row = TRY(fields.u16()), column = TRY(fields.u16()), xf = TRY(fields.u16());
          TRY_STATUS(grid.put(row, column, rk_cell(TRY(fields.u32()), style_of(xf), date1904_)));
          break;
        }
        case kMulRk: {
          const std::uint16_t row = TRY(fields.u16()), first_column = TRY(fields.u16());
          // Row and first column need only 4 bytes, so without this test a record of 4 or 5 bytes
          // would make the subtraction below wrap to a huge count.
          if (record->data.size() < 6) return fail("a cell record runs past its end");
          // The fixed 6 bytes are the row, the first column and the last column; each cell takes 6
          // more, 2 for the style and 4 for the number. A record of 24 bytes holds (24 - 6) / 6 =
          // 3 cells.
          const std::size_t count = (record->data.size() - 6) / 6;
          for (std::size_t index = 0; index < count; ++index) {
            const std::uint16_t xf = TRY(fields.u16());
            const std::uint32_t rk = TRY(fields.u32());
            TRY_STATUS(grid.put(row, first_column + index, rk_cell(rk, style_of(xf), date1904_)));
          }
          break;
        }
        case kLabelSst: {
          const std::uint16_t row = TRY(fields.u16()), column = TRY(fields.u16());
          // The style index is passed over, as text needs no number style.
          TRY_STATUS(fields.skip(2));
          const std::uint32_t index = TRY(fields.u32());
          if (index >= strings_.size()) return fail("shared string " + std::to_string(index) + " does not exist");
          TRY_STATUS(grid.put(row, column, Cell::make_text(strings_[index])));
          break;
        }
        case kLabel: {
          const std::uint16_t row = TRY(fields.u16()), column = TRY(fields.u16());
          TRY_STATUS(fields.skip(2));
          TRY_STATUS(grid.put(row, column, Cell::make_text(TRY(read_unicode(fields, false)))));
          break;
        }
        case kBoolErr: {
          const std::uint16_t row = TRY(fields.u16()), column = TRY(fields.u16());
          TRY_STATUS(fields.skip(2));
          // One byte serves two meanings, and the byte after it decides: an error code if that is
          // not 0, a boolean otherwise.
          const std::uint8_t value = TRY(fields.u8());
          const bool is_error = TRY(fields.u8()) != 0;
          TRY_STATUS(grid.put(row, column, is_error ? Cell::make_error(error_text(value)) : Cell::make_boolean(value)));
          break;
        }
        case kFormula: {
          const std::uint16_t row = TRY(fields.u16()), column = TRY(fields.u16()), xf = TRY(fields.u16());
          const std::string_view value = TRY(fields.bytes(8));
          const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(value[i]); };
          // The 8 bytes are either a double or a tagged value. FF FF in the top two bytes would be
          // a NaN as a double, so no ordinary number is mistaken for a tag. Byte 0 then tells the
          // kind, and byte 2 holds the boolean or the error code.
          if (byte(6) == 0xFF && byte(7) == 0xFF) {
            switch (byte(0)) {
              case 0:  // the STRING record follows
                // The position is kept until a STRING record comes, so other records may lie
                // between the formula and its text.
                string_pending = true;
                pending_row = row;
                pending_column = column;
                break;
              case 1: TRY_STATUS(grid.put(row, column, Cell::make_boolean(byte(2) != 0))); break;
              case 2: TRY_STATUS(grid.put(row, column, Cell::make_error(error_text(byte(2))))); break;
              case 3: TRY_STATUS(grid.put(row, column, Cell::make_text(""))); break;
              default: break;
            }
          } else {
            FieldReader number(value, "a formula's value");
            TRY_STATUS(grid.put(row, column, number_cell(TRY(number.f64()), style_of(xf), date1904_)));
          }
          break;
        }
        case kString: {
          // Text that no formula waits for is ignored. Clearing the mark afterwards keeps a second
          // STRING record from replacing the cell.
          if (!string_pending) break;
          TRY_STATUS(grid.put(pending_row, pending_column, Cell::make_text(TRY(read_unicode(fields, false)))));
          string_pending = false;
          break;
        }
        default: break;
      }
    }
    return std::move(grid).rows();
  }

  // Kept for the workbook's whole life, since read_sheet parses from it and the records are views
  // into it.
  std::string stream_;
  std::vector<SheetEntry> sheets_;
  std::vector<std::string> names_;
  std::vector<std::string> strings_;
  std::vector<NumberStyle> styles_;
  // Stays false when the file has no DATEMODE record, which means the 1900 date system.
  bool date1904_ = false;
};

}  // namespace

// The parts must come in stream order, the SST record's data first. They are only read during the
// call; the strings returned are copies of their own.
Result<std::vector<std::string>> parse_sst(std::vector<std::string_view> parts) {
  return SstReader(std::move(parts)).read();
}

Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path& path) { return XlsWorkbook::open(path); }

}  // namespace orvane::links
