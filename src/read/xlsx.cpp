// The Office Open XML workbook reader (xlsx, xlsm, xlam): the workbook part
// for the sheets (by relationship id) and the 1904 flag, the shared strings,
// the number formats of the cell styles for dates, and one worksheet part at
// a time, streamed.
#include <charconv>
#include <map>

#include "doctext/xml_reader.h"
#include "read/ooxml_parts.h"
#include "read/workbook.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::links {
namespace {

using doctext::local_name;
using doctext::XmlEvent;
using doctext::XmlReader;

constexpr std::string_view kWorkbookPart = "xl/workbook.xml";

// An attribute by its local name (the prefix of a namespace varies).
const std::string* attribute_by_local(const XmlReader& reader, std::string_view local, bool prefixed) {
  for (const auto& attribute : reader.attributes()) {
    // The prefix is looked for before local_name drops it. With `prefixed` true, `r:id` answers to
    // "id" while a plain `id` does not.
    const bool has_prefix = attribute.name.find(':') != std::string_view::npos;
    if (has_prefix == prefixed && local_name(attribute.name) == local) return &attribute.value;
  }
  return nullptr;
}

// A self-closed element such as `<sheet .../>` arrives as `empty`, with no `start`, and its
// attributes count just the same.
bool is_open(XmlEvent event) { return event == XmlEvent::start || event == XmlEvent::empty; }

// The characters of the element just opened by `reader` (a start event), up
// to its end: text, CDATA and references of `t` elements (or of any element
// when `only_t` is false), leaving out phonetic runs (`rPh`).
Result<std::string> element_text(XmlReader& reader, bool only_t) {
  // The depth taken here marks the element's own level: the end of a child still reports at least
  // this depth, and only the element's own end reports less. On return the reader has consumed
  // that end, so callers never see it.
  const std::size_t depth = reader.depth();
  std::string out;
  std::size_t in_t = 0;
  // Counts the open elements from an `rPh` inward: its start sets 1, a `t` inside makes 2, and
  // their ends bring it back to 0. That `t` therefore never raises in_t, and the text around the
  // phonetic run is still kept.
  std::size_t skip = 0;
  while (true) {
    const auto event = TRY(reader.next());
    switch (event) {
      case XmlEvent::done: return out;
      case XmlEvent::start:
        if (skip) ++skip;
        else if (local_name(reader.name()) == "rPh") skip = 1;
        else if (local_name(reader.name()) == "t") ++in_t;
        break;
      case XmlEvent::end:
        // Tested before the counters change, because the element's own start was never counted in
        // them.
        if (reader.depth() < depth) return out;
        if (skip) --skip;
        else if (local_name(reader.name()) == "t" && in_t) --in_t;
        break;
      case XmlEvent::empty: break;
      case XmlEvent::text:
      case XmlEvent::cdata:
        if (!skip && (in_t || !only_t)) out += reader.text();
        break;
      case XmlEvent::reference:
        if (!skip && (in_t || !only_t))
          if (auto code = doctext::reference_char(reader.name())) utf8::append_code_point(out, *code);
        break;
    }
  }
}

// "C5" → (row 4, column 2). Nothing for a malformed reference.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_reference(std::string_view ref) {
  std::size_t at = 0;
  std::uint64_t column = 0;
  // Letters are digits of base 26 with A as 1: "AB12" gives 1 * 26 + 2 = 28, so column 27, and row
  // 11. Eight letters at most keep the sum far from overflow; a ninth is left for the row number,
  // which then fails to parse.
  while (at < ref.size() && at < 8) {
    const char c = text::ascii_upper(ref[at]);
    if (c < 'A' || c > 'Z') break;
    column = column * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
    ++at;
  }
  // Refuses a reference without letters ("12") or without a row ("C").
  if (at == 0 || at == ref.size()) return std::nullopt;
  std::uint64_t row = 0;
  const auto [end, error] = std::from_chars(ref.data() + at, ref.data() + ref.size(), row);
  // The digits must reach the end of the text, so "C5x" fails, and row 0 is refused because `row -
  // 1` would wrap.
  if (error != std::errc() || end != ref.data() + ref.size() || row == 0) return std::nullopt;
  return std::pair{row - 1, column - 1};
}

// The whole text must be digits: an empty text, a sign, a space or a value past 64 bits gives
// nothing.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct SheetEntry {
  std::string name;
  std::string part;
};

// load() reads the workbook, strings and styles once, before open() returns the book. read_sheet
// then walks one sheet's XML, with make_cell turning raw values into cells by means of those
// tables.
class OoxmlWorkbook : public Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path) {
    auto archive = TRY(ZipArchive::open(path));
    if (!archive.contains(kWorkbookPart)) return fail("not an Office Open XML workbook (no xl/workbook.xml)");
    auto book = std::unique_ptr<OoxmlWorkbook>(new OoxmlWorkbook(std::move(archive)));
    TRY_STATUS(book->load());
    return std::unique_ptr<Workbook>(std::move(book));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<Rows> read_sheet(std::size_t index) override {
    // `index` is a position in sheet_names(); at() throws when it is out of range.
    const SheetEntry& sheet = sheets_.at(index);
    if (sheet.part.empty()) return fail("the workbook names no part for this sheet");
    const std::string xml = TRY(read_part(archive_, sheet.part));
    CellGrid grid;
    auto rows = read_cells(xml, grid);
    // The size refusal stands alone; other failures name the part.
    if (!rows && !grid.too_large()) return fail(sheet.part + ": " + rows.error());
    return rows;
  }

 private:
  explicit OoxmlWorkbook(ZipArchive archive) : archive_(std::move(archive)) {}

  Status load() {
    // The relationships come first, since the sheets' parts and the lookups of the strings and
    // styles parts depend on them. Without them each sheet is still listed but has no part.
    std::vector<Relationship> relationships;
    if (archive_.contains("xl/_rels/workbook.xml.rels")) {
      const std::string rels = TRY(read_part(archive_, "xl/_rels/workbook.xml.rels"));
      auto parsed = parse_relationships(rels, "xl/");
      if (!parsed) return fail("xl/_rels/workbook.xml.rels: " + parsed.error());
      relationships = std::move(*parsed);
    }
    const std::string workbook = TRY(read_part(archive_, kWorkbookPart));
    if (auto done = load_workbook(workbook, relationships); !done)
      return fail(std::string(kWorkbookPart) + ": " + done.error());

    const std::string strings_part = target_of_type(relationships, "/sharedStrings", "xl/sharedStrings.xml");
    // A workbook may lack this part. strings_ then stays empty, and only a cell that refers to a
    // shared string fails.
    if (archive_.contains(strings_part)) {
      const std::string xml = TRY(read_part(archive_, strings_part));
      if (auto done = load_strings(xml); !done) return fail(strings_part + ": " + done.error());
    }
    const std::string styles_part = target_of_type(relationships, "/styles", "xl/styles.xml");
    if (archive_.contains(styles_part)) {
      const std::string xml = TRY(read_part(archive_, styles_part));
      if (auto done = load_styles(xml); !done) return fail(styles_part + ": " + done.error());
    }
    return {};
  }

  Status load_workbook(std::string_view xml, const std::vector<Relationship>& relationships) {
    auto reader = TRY(XmlReader::open(xml));
    while (true) {
      const auto event = TRY(reader.next());
      if (event == XmlEvent::done) return {};
      if (!is_open(event)) continue;
      const std::string_view name = local_name(reader.name());
      if (name == "workbookPr") {
        const std::string* flag = reader.attribute("date1904");
        // Both spellings of an XML boolean are taken; a missing attribute means the 1900 dates.
        date1904_ = flag && (*flag == "1" || *flag == "true");
      } else if (name == "sheet") {
        SheetEntry entry;
        if (const std::string* sheet_name = reader.attribute("name")) entry.name = *sheet_name;
        if (const std::string* id = attribute_by_local(reader, "id", true)) {
          // The loop runs to the end, so of several relationships with the same id the last one
          // counts.
          for (const Relationship& relationship : relationships)
            if (relationship.id == *id) entry.part = relationship.target;
        }
        names_.push_back(entry.name);
        sheets_.push_back(std::move(entry));
      }
    }
  }

  Status load_strings(std::string_view xml) {
    auto reader = TRY(XmlReader::open(xml));
    while (true) {
      const auto event = TRY(reader.next());
      if (event == XmlEvent::done) return {};
      if (local_name(reader.name()) != "si") continue;
      // An empty `<si/>` still needs its entry, or the index of each later string would be off by
      // one.
      if (event == XmlEvent::empty) strings_.emplace_back();
      if (event == XmlEvent::start) strings_.push_back(decode_x_escapes(TRY(element_text(reader, true))));
    }
  }

  Status load_styles(std::string_view xml) {
    auto reader = TRY(XmlReader::open(xml));
    std::map<std::uint32_t, std::string> codes;
    std::vector<std::uint32_t> xf_formats;
    bool in_cell_xfs = false;
    while (true) {
      const auto event = TRY(reader.next());
      if (event == XmlEvent::done) break;
      const std::string_view name = local_name(reader.name());
      // Must stand before the is_open test, which drops end events.
      if (event == XmlEvent::end && name == "cellXfs") in_cell_xfs = false;
      if (!is_open(event)) continue;
      // Only a start event opens the section: an empty `<cellXfs/>` has no end to close it again,
      // and xf elements elsewhere would be taken for cell styles.
      if (name == "cellXfs" && event == XmlEvent::start) {
        in_cell_xfs = true;
      } else if (name == "numFmt") {
        const std::string* id = reader.attribute("numFmtId");
        const std::string* code = reader.attribute("formatCode");
        // A format with a missing or unreadable id, or without a code, is left out instead of
        // failing the workbook.
        if (id && code)
          if (auto value = parse_unsigned(*id); value && *value <= 0xFFFFFFFF)
            codes[static_cast<std::uint32_t>(*value)] = *code;
      } else if (name == "xf" && in_cell_xfs) {
        const std::string* id = reader.attribute("numFmtId");
        // A missing or bad id becomes format 0 rather than being skipped, since a cell's `s`
        // counts the xf elements: s="3" means the fourth, whatever the ones before it hold.
        auto value = id ? parse_unsigned(*id) : std::optional<std::uint64_t>(0);
        xf_formats.push_back(value && *value <= 0xFFFFFFFF ? static_cast<std::uint32_t>(*value) : 0);
      }
    }
    // Done after the whole part is read, so the order of numFmt and xf elements does not matter.
    for (std::uint32_t format : xf_formats) {
      auto code = codes.find(format);
      styles_.push_back(number_style(format, code == codes.end() ? std::string_view() : code->second));
    }
    return {};
  }

  // A missing, malformed or too large index means a plain number; a bad style never fails a cell.
  NumberStyle style_of(const std::string* s) const {
    if (!s) return NumberStyle::number;
    auto index = parse_unsigned(*s);
    if (!index || *index >= styles_.size()) return NumberStyle::number;
    return styles_[*index];
  }

  // A missing type counts as "n". `value` is the text of `v` and `inline_text` that of `is`, each
  // unset when the cell had none.
  Result<Cell> make_cell(const std::string* type, const std::string* style, const std::optional<std::string>& value,
                         const std::optional<std::string>& inline_text) {
    const std::string_view t = type ? std::string_view(*type) : std::string_view("n");
    if (t == "inlineStr") {
      if (inline_text) return Cell::make_text(decode_x_escapes(*inline_text));
      if (value) return Cell::make_text(*value);
      return Cell{};
    }
    // Tested before the types below, so a cell without a value, such as a formula with no stored
    // result, is empty and not an error, even with type "s".
    if (!value) return Cell{};
    if (t == "s") {
      auto index = parse_unsigned(*value);
      if (!index || *index >= strings_.size()) return fail("shared string " + *value + " does not exist");
      return Cell::make_text(strings_[*index]);
    }
    if (t == "str") return Cell::make_text(decode_x_escapes(*value));
    // Anything but "0" and "false" is true.
    if (t == "b") return Cell::make_boolean(*value != "0" && *value != "false");
    if (t == "e") return Cell::make_error(*value);
    if (t == "d") return Cell::make_iso_date_time(*value);
    auto number = parse_number(*value);
    // Types not handled above end up here too; a value that is no number is kept as text instead
    // of failing the sheet.
    if (!number) return Cell::make_text(*value);
    switch (style_of(style)) {
      case NumberStyle::date: return Cell::make_date_time(*number, false, date1904_);
      case NumberStyle::duration: return Cell::make_date_time(*number, true, date1904_);
      case NumberStyle::number: break;
    }
    return Cell::make_floating(*number);
  }

  Result<Rows> read_cells(std::string_view xml, CellGrid& grid) {
    auto reader = TRY(XmlReader::open(xml));
    std::uint64_t row = 0;
    // These two give the place of a row or cell without an `r`. After row r="5" (index 4) an
    // unnumbered row gets index 5, and after cell C5 an unplaced one gets column 3, that is D.
    std::uint64_t next_row = 0;
    std::uint64_t next_column = 0;
    while (true) {
      const auto event = TRY(reader.next());
      if (event == XmlEvent::done) break;
      if (!is_open(event)) continue;
      const std::string_view name = local_name(reader.name());
      if (name == "row") {
        row = next_row;
        if (const std::string* r = reader.attribute("r")) {
          auto number = parse_unsigned(*r);
          // Row numbers start at 1 in the file; a 0 would wrap in the subtraction below.
          if (!number || *number == 0) return fail("bad row number " + *r);
          row = *number - 1;
        }
        next_row = row + 1;
        next_column = 0;
        continue;
      }
      if (name != "c") continue;
      std::uint64_t cell_row = row;
      std::uint64_t column = next_column;
      if (const std::string* r = reader.attribute("r")) {
        auto position = parse_reference(*r);
        if (!position) return fail("bad cell reference " + *r);
        // The cell's own reference wins over the row element, but for this cell only: `row` stays
        // as it was for the next one.
        std::tie(cell_row, column) = *position;
      }
      // Set before empty cells are skipped, so that a bare `<c/>` still takes up its column.
      next_column = column + 1;
      if (event == XmlEvent::empty) continue;
      // Copied, because the loop below moves the reader past this element before make_cell needs
      // them.
      const std::optional<std::string> type = optional_attribute(reader, "t");
      const std::optional<std::string> style = optional_attribute(reader, "s");
      std::optional<std::string> value;
      std::optional<std::string> inline_text;
      const std::size_t depth = reader.depth();
      while (true) {
        const auto inner = TRY(reader.next());
        if (inner == XmlEvent::done) break;
        // The ends of `v` and `is` are consumed by element_text, and other children leave the
        // depth at or above the cell's, so only the end of the cell stops the loop.
        if (inner == XmlEvent::end && reader.depth() < depth) break;
        if (inner != XmlEvent::start) continue;
        const std::string_view inner_name = local_name(reader.name());
        // The text of `v` stands directly in it, while `is` wraps its text in `t` elements,
        // possibly several runs that are joined.
        if (inner_name == "v") value = TRY(element_text(reader, false));
        else if (inner_name == "is") inline_text = TRY(element_text(reader, true));
      }
      const Cell cell = TRY(make_cell(type ? &*type : nullptr, style ? &*style : nullptr, value, inline_text));
      TRY_STATUS(grid.put(cell_row, column, cell));
    }
    return std::move(grid).rows();
  }

  static std::optional<std::string> optional_attribute(const XmlReader& reader, std::string_view name) {
    if (const std::string* value = reader.attribute(name)) return *value;
    return std::nullopt;
  }

  ZipArchive archive_;
  std::vector<SheetEntry> sheets_;
  std::vector<std::string> names_;
  std::vector<std::string> strings_;
  // Indexed by a cell's `s`, in the order of the xf elements inside cellXfs.
  std::vector<NumberStyle> styles_;
  bool date1904_ = false;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_ooxml(const std::filesystem::path& path) { return OoxmlWorkbook::open(path); }

}  // namespace orvane::links
