/*
 * Writes and reads the answer passed between the reader program and its caller, as a run of fields
 * each written as a decimal length, a colon and that many bytes. The first field is "ok" or
 * "error", and the rest follow in a fixed order without names, so the writing and reading
 * functions must change together. Reading goes through Fields, which checks each length and count
 * against the bytes left before using it. Whatever doesn't fit gives the same malformed-answer
 * error.
 */
#include "links/reader_wire.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

namespace orvane::links::wire {
namespace {

constexpr std::string_view kMalformed = "document reader: malformed answer";

// The length in front means the bytes need no escaping: a field may hold colons, line feeds or
// zero bytes.
void put(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
}

void put_number(std::string& out, std::uint64_t value) { put(out, std::to_string(value)); }

// Takes fields from the front of an answer; every failure is one malformed
// answer, whatever went wrong.
class Fields {
 public:
  explicit Fields(std::string_view answer) : rest_(answer) {}

  // From "2:ok5:hello" this gives "ok" and leaves "5:hello". The result is a view into the answer,
  // which must outlive it and the Fields object.
  std::optional<std::string_view> take() {
    const std::size_t colon = rest_.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + colon, length);
    // The number must reach right up to the colon, so "2x:ok" is refused. The subtraction can't
    // wrap because the colon lies inside the rest, and comparing this way avoids adding to a
    // length that may be huge.
    if (error != std::errc() || end != rest_.data() + colon || length > rest_.size() - colon - 1) return std::nullopt;
    const std::string_view field = rest_.substr(colon + 1, length);
    rest_.remove_prefix(colon + 1 + length);
    return field;
  }

  std::optional<std::uint64_t> take_number(int base = 10) {
    auto field = take();
    if (!field) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(field->data(), field->data() + field->size(), value, base);
    // The whole field must be digits of the base; an empty field, a sign or trailing characters
    // give nothing.
    if (error != std::errc() || end != field->data() + field->size()) return std::nullopt;
    return value;
  }

  // A count of items still to come, each at least `least` bytes: a count the
  // answer cannot hold is refused before anything is reserved for it.
  std::optional<std::uint64_t> take_count(std::size_t least) {
    auto count = take_number();
    // Dividing avoids the overflow that multiplying an untested count could cause. With 7 bytes
    // left and items of at least 2, a count of 3 passes and 4 is refused.
    if (!count || *count > rest_.size() / least) return std::nullopt;
    return count;
  }

  bool finished() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// "ok" with the fields that follow, or the error text of an "error" answer.
Result<Fields> opened(std::string_view answer) {
  Fields fields(answer);
  const auto head = fields.take();
  // When take gave nothing, this comparison and the one with "ok" below both treat it as no match,
  // so an empty answer ends as malformed.
  if (head == "error") {
    const auto text = fields.take();
    if (!text || !fields.finished()) return fail(std::string(kMalformed));
    return fail(std::string(*text));
  }
  if (head != "ok") return fail(std::string(kMalformed));
  return fields;
}

void put_cell(std::string& out, const Cell& cell) {
  // One bit per mark, matched by the masks in take_cell: a cell with boolean and date1904 set
  // gives 1 + 4 = 5.
  const unsigned flags = (cell.boolean ? 1u : 0u) | (cell.duration ? 2u : 0u) | (cell.date1904 ? 4u : 0u);
  // The floating number travels as its 64 bits in hexadecimal, so it comes back exactly, with no
  // rounding through decimal text: 1.0 is written as 3ff0000000000000.
  put(out, fmt::format("{} {} {:x} {}", static_cast<int>(cell.kind), cell.integer,
                       std::bit_cast<std::uint64_t>(cell.number), flags));
  put(out, cell.text);
}

std::optional<Cell> take_cell(Fields& fields) {
  const auto head = fields.take();
  auto text = fields.take();
  if (!head || !text) return std::nullopt;
  int kind = 0;
  std::int64_t integer = 0;
  std::uint64_t bits = 0;
  unsigned flags = 0;
  const char* at = head->data();
  const char* end = head->data() + head->size();
  // Reads one number and steps over the single space after it. When a word is missing, the next
  // call starts at the end and fails, so a short head is refused.
  auto word = [&](auto& value, int base) {
    const auto [next, error] = std::from_chars(at, end, value, base);
    if (error != std::errc()) return false;
    at = next;
    if (at == end) return true;
    if (*at != ' ') return false;
    ++at;
    return true;
  };
  if (!word(kind, 10) || !word(integer, 10) || !word(bits, 16) || !word(flags, 10) || at != end) return std::nullopt;
  // Checked before the cast, so no value outside the enumeration gets in. This relies on `empty`
  // being the last kind: one added after it would be refused here.
  if (kind < 0 || kind > static_cast<int>(CellKind::empty)) return std::nullopt;
  Cell cell;
  cell.kind = static_cast<CellKind>(kind);
  cell.integer = integer;
  cell.number = std::bit_cast<double>(bits);
  cell.boolean = flags & 1u;
  cell.duration = flags & 2u;
  cell.date1904 = flags & 4u;
  cell.text = std::string(*text);
  return cell;
}

}  // namespace

std::string text_answer(const Result<std::string>& text) {
  std::string out;
  put(out, text ? "ok" : "error");
  put(out, text ? *text : text.error());
  return out;
}

std::string sheet_answer(const Result<Sheet>& sheet) {
  // A failed sheet uses the same two fields as a failed text, which lets opened handle errors for
  // both kinds of answer.
  if (!sheet) return text_answer(fail(sheet.error()));
  std::string out;
  put(out, "ok");
  put(out, sheet->name);
  // Each list is preceded by its count, which is how the reading side knows where names, rows and
  // cells end.
  put_number(out, sheet->names.size());
  for (const std::string& name : sheet->names) put(out, name);
  put_number(out, sheet->rows.size());
  for (const auto& row : sheet->rows) {
    put_number(out, row.size());
    for (const Cell& cell : row) put_cell(out, cell);
  }
  return out;
}

Result<std::string> read_text_answer(std::string_view answer) {
  Fields fields = TRY(opened(answer));
  const auto text = fields.take();
  // Bytes left after the text also make the answer malformed, so a partly understood answer isn't
  // accepted.
  if (!text || !fields.finished()) return fail(std::string(kMalformed));
  return std::string(*text);
}

Result<Sheet> read_sheet_answer(std::string_view answer) {
  Fields fields = TRY(opened(answer));
  Sheet sheet;
  const auto name = fields.take();
  // The shortest field, an empty one, is "0:", hence 2 bytes per name. The reserve below is thus
  // bounded by the size of the answer.
  const auto names = fields.take_count(2);
  if (!name || !names) return fail(std::string(kMalformed));
  sheet.name = std::string(*name);
  sheet.names.reserve(*names);
  for (std::uint64_t index = 0; index < *names; ++index) {
    const auto one = fields.take();
    if (!one) return fail(std::string(kMalformed));
    sheet.names.emplace_back(*one);
  }
  const auto rows = fields.take_count(2);
  // Even an empty row takes a count field of 3 bytes, "1:0", so 2 is a loose but valid lower
  // bound.
  if (!rows) return fail(std::string(kMalformed));
  sheet.rows.reserve(*rows);
  for (std::uint64_t index = 0; index < *rows; ++index) {
    // A cell is two fields of at least ten bytes together.
    const auto cells = fields.take_count(10);
    if (!cells) return fail(std::string(kMalformed));
    std::vector<Cell>& row = sheet.rows.emplace_back();
    row.reserve(*cells);
    for (std::uint64_t column = 0; column < *cells; ++column) {
      auto cell = take_cell(fields);
      if (!cell) return fail(std::string(kMalformed));
      row.push_back(std::move(*cell));
    }
  }
  if (!fields.finished()) return fail(std::string(kMalformed));
  return sheet;
}

}  // namespace orvane::links::wire
