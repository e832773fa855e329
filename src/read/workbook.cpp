/*
 * Collects a sheet's cells under size limits and picks the reader that opens a file. put and
 * put_block go through grow, which widens the used range, and then add_text, which counts the
 * text, before a cell is stored; rows turns the sparse list into a full grid. Opening goes by the
 * extension and tries the formats in turn only when the extension is unknown.
 */
#include "read/workbook.h"

#include <algorithm>

namespace orvane::links {

Status CellGrid::grow(std::uint64_t first_row, std::uint64_t first_column, std::uint64_t last_row,
                      std::uint64_t last_column) {
  // With no cell kept yet the stored bounds mean nothing, so the new block alone sets them. A cell
  // at (5, 2) and then one at (9, 4) give 5 rows × 3 columns.
  if (!cells_.empty()) {
    first_row = std::min(first_row, first_row_);
    first_column = std::min(first_column, first_column_);
    last_row = std::max(last_row, last_row_);
    last_column = std::max(last_column, last_column_);
  }
  const std::uint64_t rows = last_row - first_row + 1;
  const std::uint64_t columns = last_column - first_column + 1;
  // rows and columns are at least 1; the division keeps the test free of overflow.
  if (rows > kMaxCells || columns > kMaxCells / rows) {
    too_large_ = true;
    return fail("too large to read (" + std::to_string(rows) + " rows × " + std::to_string(columns) + " columns)");
  }
  first_row_ = first_row;
  first_column_ = first_column;
  last_row_ = last_row;
  last_column_ = last_column;
  return {};
}

// The division tests the product before it is multiplied: 1,000 bytes in 200,000 cells are refused
// because 104,857,600 / 1,000 is 104,857. The total never goes down, so a cell that is later
// replaced still counts.
Status CellGrid::add_text(std::uint64_t count, std::uint64_t bytes) {
  // count is at most kMaxCells once grow() let the block through.
  if (bytes != 0 && (count > kMaxCellText / bytes || count * bytes > kMaxCellText - text_bytes_)) {
    too_large_ = true;
    return fail("too large to read (more than 100 MiB of cell text)");
  }
  text_bytes_ += count * bytes;
  return {};
}

Status CellGrid::put(std::uint64_t row, std::uint64_t column, Cell cell) {
  if (cell.is_empty()) return {};
  TRY_STATUS(grow(row, column, row, column));
  TRY_STATUS(add_text(1, cell.text.size()));
  cells_.push_back({row, column, std::move(cell)});
  return {};
}

Status CellGrid::put_block(std::uint64_t row, std::uint64_t column, std::uint64_t rows, std::uint64_t columns,
                           const Cell& cell) {
  if (cell.is_empty() || rows == 0 || columns == 0) return {};
  constexpr std::uint64_t kLast = ~std::uint64_t(0);
  const std::uint64_t last_row = rows - 1 > kLast - row ? kLast : row + rows - 1;
  const std::uint64_t last_column = columns - 1 > kLast - column ? kLast : column + columns - 1;
  // A block reaching the largest number stops here: in grow the row count could wrap to 0, and
  // below r <= last_row would stay true forever.
  if (last_row == kLast || last_column == kLast) {
    too_large_ = true;
    return fail("too large to read (" + std::to_string(rows) + " rows × " + std::to_string(columns) + " columns)");
  }
  TRY_STATUS(grow(row, column, last_row, last_column));
  TRY_STATUS(add_text(rows * columns, cell.text.size()));
  for (std::uint64_t r = row; r <= last_row; ++r)
    for (std::uint64_t c = column; c <= last_column; ++c) cells_.push_back({r, c, cell});
  return {};
}

Rows CellGrid::rows() && {
  Rows out;
  if (cells_.empty()) return out;
  const std::uint64_t width = last_column_ - first_column_ + 1;
  // Positions without a cell keep a default Cell. With bounds starting at (5, 2), the cell at (9,
  // 4) goes to out[4][2].
  out.assign(last_row_ - first_row_ + 1, std::vector<Cell>(width));
  // A later cell at the same position wins, as the file's last word.
  for (Placed& placed : cells_)
    out[placed.row - first_row_][placed.column - first_column_] = std::move(placed.cell);
  return out;
}

Result<std::unique_ptr<Workbook>> open_format(const std::filesystem::path& path, Format format) {
  switch (format) {
    case Format::legacy: return open_xls(path);
    case Format::ooxml: return open_ooxml(path);
    case Format::binary: return open_xlsb(path);
    case Format::opendocument: return open_ods(path);
  }
  return fail("Cannot detect file format");
}

Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  // A known extension settles the format: if its reader fails, that error is the answer and no
  // other reader is tried.
  if (ext == "xls" || ext == "xla") return open_format(path, Format::legacy);
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return open_format(path, Format::ooxml);
  if (ext == "xlsb") return open_format(path, Format::binary);
  if (ext == "ods") return open_format(path, Format::opendocument);
  for (Format format : {Format::legacy, Format::ooxml, Format::binary, Format::opendocument}) {
    // A failure here only passes the turn to the next format; its text is dropped.
    if (auto opened = open_format(path, format)) return opened;
  }
  return fail("Cannot detect file format");
}

}  // namespace orvane::links
