/*
 * Has the reader program open a workbook and decodes its answer into a Sheet; the other two
 * functions only turn rows and names into text.
 */
#include "links/sheet.h"

#include "links/document_reader.h"
#include "links/reader_wire.h"

namespace orvane::links {

Result<Sheet> open_sheet(const std::filesystem::path& path, const std::optional<std::string>& request) {
  std::vector<std::string> words = {"sheet", path.string()};
  if (request) {
    words.push_back("--sheet");
    words.push_back(*request);
  }
  // TRY returns early with the reader's error, so only an answer that arrived is decoded.
  return wire::read_sheet_answer(TRY(run_reader(words)));
}

std::string sheet_csv(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t index = 0; index < row.size(); ++index) {
      // The comma goes before each cell but the first, so an empty row leaves just its line feed.
      if (index) out += ',';
      const std::string value = cell_text(row[index]);
      if (value.find_first_of(",\"\r\n") == std::string::npos) {
        out += value;
        continue;
      }
      out += '"';
      for (char c : value) {
        // The value a"b leaves as "a""b".
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
    }
    out += '\n';
  }
  return out;
}

std::string quoted(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (index) out += ", ";
    out += "「" + names[index] + "」";
  }
  return out;
}

}  // namespace orvane::links
