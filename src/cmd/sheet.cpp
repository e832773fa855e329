// orvane-cmd sheet FILE [--sheet NAME]: one sheet of a workbook as the
// agent's tools see it.
#include "cmd/subcommands.h"

#include "links/sheet.h"
#include "util/json.h"

namespace orvane::cmd {

Status run_sheet(Harness& harness, Words& words) {
  auto file = TRY(words.take("sheet: the workbook file"));
  std::optional<std::string> request;
  if (words.peek() == "--sheet") {
    (void)words.take("--sheet");
    request = TRY(words.take("sheet: the name after --sheet"));
  }
  auto sheet = links::open_sheet(file, request);
  if (!sheet) {
    harness.print(fail(sheet.error()));
    return {};
  }
  json rows = json::array();
  for (const auto& row : sheet->rows) {
    json values = json::array();
    for (const links::Cell& cell : row) values.push_back(links::cell_json(cell));
    rows.push_back(std::move(values));
  }
  // Assembled in this key order: names, sheet, rows, csv.
  const std::string answer = "{\"names\":" + dump_json(json(sheet->names)) + ",\"sheet\":" +
                             dump_json(json(sheet->name)) + ",\"rows\":" + dump_json(rows) +
                             ",\"csv\":" + dump_json(json(links::sheet_csv(sheet->rows))) + "}";
  harness.print(answer);
  return {};
}

}  // namespace orvane::cmd
