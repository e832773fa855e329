// orvane-cmd csv-json FILE: UTF-8 delimited text as the JSON array the copy
// tool writes (header keys, plain-number columns as numbers).
#include "cmd/subcommands.h"

#include "links/delimited.h"
#include "util/files.h"

namespace orvane::cmd {

Status run_csv_json(Harness& harness, Words& words) {
  auto file = TRY(words.take("csv-json: the text file"));
  auto text = files::read_file(file);
  if (!text) {
    harness.print(fail(text.error()));
    return {};
  }
  links::TextRows rows = links::parse_csv(*text, links::delimiter(*text));
  std::vector<std::string> header;
  if (!rows.empty()) {
    header = std::move(rows.front());
    rows.erase(rows.begin());
  }
  // The JSON text spans several lines and ends with a line feed of its own.
  std::fputs(links::rows_json(links::typed_rows(rows), header).c_str(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace orvane::cmd
