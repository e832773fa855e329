// Delimited text of linked files: the delimiter, the CSV reader, typed
// columns and the JSON text made of them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "links/delimited.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rows = orvane::links::parse_csv(text, orvane::links::delimiter(text));
  std::vector<std::string> header;
  if (!rows.empty()) {
    header = rows.front();
    rows.erase(rows.begin());
  }
  (void)orvane::links::rows_json(orvane::links::typed_rows(rows), header);
  return 0;
}
