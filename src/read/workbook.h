// The spreadsheet reader: a workbook opened by its format, its sheet names in
// order, and a sheet's used range as rows of cells. The readers collect only
// the cells that hold something, so empty rows and columns cost nothing and
// the used range comes from the cells, never from a stored dimension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "links/cells.h"
#include "util/result.h"

namespace orvane::links {

// The largest used range a sheet may have (rows × columns).
inline constexpr std::uint64_t kMaxCells = 10'000'000;
// The most text a sheet's cells may hold together: as much as one part of a
// workbook may declare, so only text that a file repeats (one shared string
// in many cells, a repeated cell) can pass it.
inline constexpr std::uint64_t kMaxCellText = 104'857'600;

// The cells of one sheet as a reader finds them, by zero-based position.
// Refuses, as soon as it would pass kMaxCells, a used range that is too large:
// "too large to read ({rows} rows × {columns} columns)"; and, before a cell
// or a block of them is kept, cells holding more than kMaxCellText bytes of
// text: "too large to read (more than 100 MiB of cell text)".
class CellGrid {
 public:
  // Places `cell` at (row, column); an empty cell is not kept.
  Status put(std::uint64_t row, std::uint64_t column, Cell cell);
  // Places `cell` in every position of a block of `rows` × `columns`
  // starting at (row, column), checking the range before anything is made.
  Status put_block(std::uint64_t row, std::uint64_t column, std::uint64_t rows, std::uint64_t columns,
                   const Cell& cell);
  // The used range, from the first to the last cell kept, as equal rows.
  Rows rows() &&;
  // Whether a refusal for size was answered: the kind beside the text, for
  // readers that name the part in other failures but not in this one.
  bool too_large() const { return too_large_; }

 private:
  struct Placed {
    std::uint64_t row;
    std::uint64_t column;
    Cell cell;
  };
  Status grow(std::uint64_t first_row, std::uint64_t first_column, std::uint64_t last_row,
              std::uint64_t last_column);
  Status add_text(std::uint64_t count, std::uint64_t bytes);

  std::vector<Placed> cells_;
  std::uint64_t first_row_ = 0, first_column_ = 0, last_row_ = 0, last_column_ = 0;
  std::uint64_t text_bytes_ = 0;
  bool too_large_ = false;
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  // The names of all sheets, in the workbook's order.
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // The used range of the sheet at `index` (< sheet_names().size()). Error:
  // the reader's text ("too large to read (…)", "damaged document: …").
  virtual Result<Rows> read_sheet(std::size_t index) = 0;
};

enum class Format { legacy, ooxml, binary, opendocument };

// Opens a workbook in one format. Error: the reader's text.
Result<std::unique_ptr<Workbook>> open_format(const std::filesystem::path& path, Format format);

// Opens a workbook by the path's extension, compared exactly ("xls", "xla";
// "xlsx", "xlsm", "xlam"; "xlsb"; "ods"); for any other extension every
// reader in that order, the first that opens it; none: "Cannot detect file
// format". Error: the reader's text.
Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path);

// The readers, one per format (read/xlsx.cpp, read/ods.cpp, …).
Result<std::unique_ptr<Workbook>> open_ooxml(const std::filesystem::path& path);
Result<std::unique_ptr<Workbook>> open_ods(const std::filesystem::path& path);
Result<std::unique_ptr<Workbook>> open_xlsb(const std::filesystem::path& path);
Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path& path);

}  // namespace orvane::links
