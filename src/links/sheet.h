// A sheet of a workbook as the agent's tools take it: opened by name (exact,
// else composed and lower-cased), its used range as rows of equal width, and
// the sheet as CSV text. The workbook is read by orvane-read
// (links/document_reader.h; the reading itself is read/workbook_sheet.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "links/cells.h"
#include "util/result.h"

namespace orvane::links {

struct Sheet {
  std::vector<std::string> names;  // every sheet of the workbook, in order
  std::string name;                // the sheet that was opened
  Rows rows;                       // its used range, trailing empty rows dropped
};

// Opens the sheet `request` (trimmed; absent or blank: the first sheet).
// Errors: "can't open the workbook: {}", "no sheet 「{}」; its sheets: {}",
// "the workbook has no sheets", "sheet 「{}」: {}", and the reader program's
// ("document reader: timed out after 30 s", …).
Result<Sheet> open_sheet(const std::filesystem::path& path, const std::optional<std::string>& request);

// Rows as CSV: cells by cell_text, quoted when they hold a comma, a quotation
// mark, CR or LF (quotes doubled); every row ends with a line feed.
std::string sheet_csv(const Rows& rows);

// 「a」, 「b」
std::string quoted(const std::vector<std::string>& names);

}  // namespace orvane::links
