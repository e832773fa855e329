// The OpenDocument spreadsheet reader (ods): the tables of content.xml, their
// rows and cells with repeats and covered cells, and the value types. Repeats
// of empty rows and cells only move the position; a repeated cell that holds
// something is placed as a block, checked against the size cap first.
#include <charconv>

#include "doctext/xml_reader.h"
#include "read/ooxml_parts.h"
#include "read/workbook.h"
#include "util/utf8.h"

namespace orvane::links {
namespace {

using doctext::local_name;
using doctext::XmlEvent;
using doctext::XmlReader;

constexpr std::string_view kContentPart = "content.xml";

bool is_open(XmlEvent event) { return event == XmlEvent::start || event == XmlEvent::empty; }

// A repeat count attribute: at least 1.
std::uint64_t repeat_of(const XmlReader& reader, std::string_view attribute) {
  const std::string* text = reader.attribute(attribute);
  if (!text) return 1;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size() || value == 0) return 1;
  return value;
}

// The paragraphs of a cell just opened (a start event), up to its end: the
// `text:p` texts joined by "\n", `text:s` as its count of blanks, `text:tab`
// and `text:line-break`; annotations left out.
Result<std::string> cell_paragraphs(XmlReader& reader) {
  const std::size_t depth = reader.depth();
  std::string out;
  std::size_t paragraphs = 0;
  std::size_t in_paragraph = 0;
  std::size_t skip = 0;
  while (true) {
    const auto event = TRY(reader.next());
    if (event == XmlEvent::done) return out;
    const std::string_view name = local_name(reader.name());
    if (event == XmlEvent::end) {
      if (reader.depth() < depth) return out;
      if (skip) --skip;
      else if ((name == "p" || name == "h") && in_paragraph) --in_paragraph;
      continue;
    }
    if (event == XmlEvent::start) {
      if (skip) ++skip;
      else if (name == "annotation") skip = 1;
      else if ((name == "p" || name == "h") && !in_paragraph) {
        if (paragraphs++) out += '\n';
        ++in_paragraph;
      }
      continue;
    }
    if (skip) continue;
    if (event == XmlEvent::empty) {
      if ((name == "p" || name == "h") && !in_paragraph) {
        if (paragraphs++) out += '\n';
      } else if (in_paragraph && name == "s") {
        out.append(static_cast<std::size_t>(std::min<std::uint64_t>(repeat_of(reader, "text:c"), 1 << 16)), ' ');
      } else if (in_paragraph && name == "tab") {
        out += '\t';
      } else if (in_paragraph && name == "line-break") {
        out += '\n';
      }
      continue;
    }
    if (!in_paragraph) continue;
    if (event == XmlEvent::text || event == XmlEvent::cdata) out += reader.text();
    if (event == XmlEvent::reference)
      if (auto code = doctext::reference_char(reader.name())) utf8::append_code_point(out, *code);
  }
}

// The cell just opened by `reader` (start or empty event).
Result<Cell> read_cell(XmlReader& reader, bool has_content) {
  // Copies: the reader's attributes change with its next event.
  auto copy = [&](std::string_view name) -> std::optional<std::string> {
    if (const std::string* value = reader.attribute(name)) return *value;
    return std::nullopt;
  };
  const std::optional<std::string> calc_type = copy("calcext:value-type");
  const std::optional<std::string> type = copy("office:value-type");
  const std::optional<std::string> string_value = copy("office:string-value");
  const bool is_error = calc_type && *calc_type == "error";
  Cell cell;
  if (!is_error && type) {
    if (*type == "float" || *type == "percentage" || *type == "currency") {
      if (auto number = parse_number(copy("office:value").value_or(""))) cell = Cell::make_floating(*number);
    } else if (*type == "boolean") {
      const std::string* value = reader.attribute("office:boolean-value");
      if (value) cell = Cell::make_boolean(*value == "true" || *value == "1");
    } else if (*type == "date") {
      if (const std::string* value = reader.attribute("office:date-value")) cell = Cell::make_iso_date_time(*value);
    } else if (*type == "time") {
      if (const std::string* value = reader.attribute("office:time-value")) cell = Cell::make_iso_duration(*value);
    }
  }
  std::string text;
  if (has_content) {
    auto paragraphs = cell_paragraphs(reader);  // also moves the reader past the cell
    if (!paragraphs) return fail(paragraphs.error());
    text = std::move(*paragraphs);
  }
  if (is_error) return Cell::make_error(text);
  if (type && *type == "string") return Cell::make_text(string_value ? *string_value : text);
  // A cell without any value type that still holds paragraphs keeps them as text.
  if (!type && !calc_type && !text.empty()) return Cell::make_text(text);
  return cell;
}

class OdsWorkbook : public Workbook {
 public:
  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path) {
    auto archive = TRY(ZipArchive::open(path));
    if (!archive.contains(kContentPart)) return fail("not an OpenDocument spreadsheet (no content.xml)");
    auto book = std::unique_ptr<OdsWorkbook>(new OdsWorkbook(std::move(archive)));
    book->content_ = TRY(read_part(book->archive_, kContentPart));
    if (auto names = book->list_tables(); !names) return fail(std::string(kContentPart) + ": " + names.error());
    return std::unique_ptr<Workbook>(std::move(book));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<Rows> read_sheet(std::size_t index) override {
    CellGrid grid;
    auto rows = read_table(index, grid);
    // The size refusal stands alone; other failures name the part.
    if (!rows && !grid.too_large()) return fail(std::string(kContentPart) + ": " + rows.error());
    return rows;
  }

 private:
  explicit OdsWorkbook(ZipArchive archive) : archive_(std::move(archive)) {}

  static bool is_table(const XmlReader& reader) { return reader.name() == "table:table"; }

  Status list_tables() {
    auto reader = TRY(XmlReader::open(content_));
    bool spreadsheet = false;
    std::size_t table_depth = 0;
    while (true) {
      const auto event = TRY(reader.next());
      if (event == XmlEvent::done) break;
      if (event == XmlEvent::end && table_depth && reader.depth() < table_depth) table_depth = 0;
      if (!is_open(event) || table_depth) continue;
      if (reader.name() == "office:spreadsheet") spreadsheet = true;
      if (is_table(reader)) {
        const std::string* name = reader.attribute("table:name");
        names_.push_back(name ? *name : std::string());
        if (event == XmlEvent::start) table_depth = reader.depth();
      }
    }
    if (!spreadsheet) return fail("not a spreadsheet");
    return {};
  }

  Result<Rows> read_table(std::size_t wanted, CellGrid& grid) {
    auto reader = TRY(XmlReader::open(content_));
    std::size_t table = 0;
    while (true) {
      const auto event = TRY(reader.next());
      if (event == XmlEvent::done) return Rows{};
      if (!is_open(event) || !is_table(reader)) continue;
      if (table++ != wanted) {
        if (event == XmlEvent::start) TRY_STATUS(skip_element(reader));
        continue;
      }
      if (event == XmlEvent::empty) return Rows{};
      return read_rows(reader, grid);
    }
  }

  static Status skip_element(XmlReader& reader) {
    const std::size_t depth = reader.depth();
    while (true) {
      const auto event = TRY(reader.next());
      if (event == XmlEvent::done) return {};
      if (event == XmlEvent::end && reader.depth() < depth) return {};
    }
  }

  // The rows of the table just opened, up to its end.
  static Result<Rows> read_rows(XmlReader& reader, CellGrid& grid) {
    const std::size_t depth = reader.depth();
    std::uint64_t row = 0;
    constexpr std::uint64_t kFar = std::uint64_t(1) << 40;  // past any real sheet, far from overflow
    while (true) {
      const auto event = TRY(reader.next());
      if (event == XmlEvent::done) break;
      if (event == XmlEvent::end && reader.depth() < depth) break;
      if (!is_open(event)) continue;
      const std::string_view name = reader.name();
      if (name == "table:table" || name == "office:annotation") {
        // A table inside a cell, or a note: not part of this table's grid.
        if (event == XmlEvent::start) TRY_STATUS(skip_element(reader));
        continue;
      }
      if (name != "table:table-row") continue;
      const std::uint64_t rows = std::min(repeat_of(reader, "table:number-rows-repeated"), kFar);
      if (event == XmlEvent::start) TRY_STATUS(read_row(reader, grid, row, rows));
      row = std::min(row + rows, kFar);
    }
    return std::move(grid).rows();
  }

  // The cells of the row just opened, placed at `row` (repeated `rows` times).
  static Status read_row(XmlReader& reader, CellGrid& grid, std::uint64_t row, std::uint64_t rows) {
    const std::size_t depth = reader.depth();
    std::uint64_t column = 0;
    constexpr std::uint64_t kFar = std::uint64_t(1) << 40;
    while (true) {
      const auto event = TRY(reader.next());
      if (event == XmlEvent::done) return {};
      if (event == XmlEvent::end && reader.depth() < depth) return {};
      if (!is_open(event)) continue;
      const std::string_view name = reader.name();
      if (name != "table:table-cell" && name != "table:covered-table-cell") {
        if (event == XmlEvent::start) TRY_STATUS(skip_element(reader));
        continue;
      }
      const std::uint64_t columns = std::min(repeat_of(reader, "table:number-columns-repeated"), kFar);
      const Cell cell = TRY(read_cell(reader, event == XmlEvent::start));
      if (rows == 1 && columns == 1) TRY_STATUS(grid.put(row, column, cell));
      else TRY_STATUS(grid.put_block(row, column, rows, columns, cell));
      column = std::min(column + columns, kFar);
    }
  }

  ZipArchive archive_;
  std::string content_;
  std::vector<std::string> names_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_ods(const std::filesystem::path& path) { return OdsWorkbook::open(path); }

}  // namespace orvane::links
