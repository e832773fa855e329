/*
 * Opens a workbook, picks the sheet asked for or else the first, and returns its rows together
 * with the workbook's sheet names. A failure at any step ends the work with a text that says what
 * could not be done.
 */
#include "read/workbook_sheet.h"

#include "links/kinds.h"
#include "read/workbook.h"
#include "util/text.h"

namespace orvane::links {

Result<Sheet> read_workbook_sheet(const std::filesystem::path& path, const std::optional<std::string>& request) {
  auto workbook = open_workbook(path);
  if (!workbook) return fail("can't open the workbook: " + workbook.error());
  Sheet sheet;
  sheet.names = (*workbook)->sheet_names();

  std::optional<std::size_t> chosen;
  const std::string_view wanted = request ? text::trim(*request) : std::string_view();
  if (!wanted.empty()) {
    const std::string wanted_folded = folded(wanted);
    for (std::size_t index = 0; index < sheet.names.size() && !chosen; ++index) {
      // A name matches exactly or in folded form, and the first match in the workbook's order ends
      // the search.
      if (sheet.names[index] == wanted || folded(sheet.names[index]) == wanted_folded) chosen = index;
    }
    if (!chosen) return fail("no sheet 「" + std::string(wanted) + "」; its sheets: " + quoted(sheet.names));
  } else {
    if (sheet.names.empty()) return fail("the workbook has no sheets");
    chosen = 0;
  }
  sheet.name = sheet.names[*chosen];

  auto rows = (*workbook)->read_sheet(*chosen);
  if (!rows) return fail("sheet 「" + sheet.name + "」: " + rows.error());
  sheet.rows = std::move(*rows);
  // Only blank rows at the end are removed; those between filled rows stay, so the rows below them
  // keep their place.
  while (!sheet.rows.empty()) {
    bool blank = true;
    for (const Cell& cell : sheet.rows.back())
      if (!cell.is_empty()) blank = false;
    if (!blank) break;
    sheet.rows.pop_back();
  }
  return sheet;
}

}  // namespace orvane::links
