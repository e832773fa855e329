// Delimited text (CSV, TSV and the like) and the JSON arrays made from it:
// the delimiter of the first line, a forgiving CSV reader, columns of plain
// numbers typed as numbers, unique header keys, and the JSON text with one
// object per line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvane::links {

using TextRows = std::vector<std::vector<std::string>>;
using ValueRows = std::vector<std::vector<json>>;

// ',', '\t' or ';': the most frequent in the first line, a tie going to the
// later of the three (so a line with none gives ';').
char delimiter(std::string_view text);

// Rows of fields; quotes open only at a field's start, "" inside quotes is
// one quote, CR, LF and CRLF end a row; rows of blank fields are dropped.
// Never fails; fields are never trimmed.
TextRows parse_csv(std::string_view text, char delimiter);

// A plain number (text already trimmed): optional "-", digits and ".", no
// leading zero but "0" and "0."; an integer when it fits in 64 bits, else a
// finite floating number. Nothing otherwise.
std::optional<json> plain_number(std::string_view text);

// Fields to JSON values: a column whose non-blank fields are all plain numbers
// gives numbers (null for a blank field), any other column strings.
ValueRows typed_rows(const TextRows& rows);

// One key per header field: trimmed, "column_{n}" when blank, "{key}_{n}"
// from 2 on when taken.
std::vector<std::string> header_keys(const std::vector<std::string>& header);

// "[\n", one line "  { "key": value, … }" per row (a comma after all but the
// last), "]\n". Missing values are null; values beyond the header are left out.
std::string rows_json(const ValueRows& rows, const std::vector<std::string>& header);

}  // namespace orvane::links
