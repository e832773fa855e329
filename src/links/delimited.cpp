/*
 * Reads delimited text into rows and writes rows out as JSON. delimiter picks the separator that
 * parse_csv splits on, typed_rows then decides column by column between numbers and text, and
 * rows_json pairs each value with a key from header_keys by position. The caller takes the header
 * row off between parsing and typing.
 */
#include "links/delimited.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/text.h"

namespace orvane::links {

char delimiter(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r') && line.size() < text.size()) line.remove_suffix(1);
  const char candidates[] = {',', '\t', ';'};
  char best = ',';
  std::size_t best_count = 0;
  for (char candidate : candidates) {
    std::size_t count = 0;
    for (char c : line) count += c == candidate;
    // On a tie the later candidate wins: "a,b;c" has one comma and one semicolon and gives ';'. A
    // line with none of the three ties at 0 and gives ';' too.
    if (count >= best_count) {
      best = candidate;
      best_count = count;
    }
  }
  return best;
}

TextRows parse_csv(std::string_view text, char delimiter) {
  TextRows rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  auto end_field = [&] {
    row.push_back(std::move(field));
    // A moved-from string has unspecified content, so it is cleared before the next field is
    // collected.
    field.clear();
  };
  auto end_row = [&] {
    end_field();
    rows.push_back(std::move(row));
    row.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        // A doubled quote stands for one and the second is stepped over: "a ""b""" reads as a "b".
        // Delimiters and line breaks inside quotes are ordinary characters.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    // A quote opens a quoted field only while the field is empty; in 5" it is kept as a character.
    if (c == '"' && field.empty()) {
      quoted = true;
    } else if (c == delimiter) {
      end_field();
    } else if (c == '\n') {
      end_row();
    } else if (c == '\r') {
      // CR LF counts as one line break, and a lone CR as one too.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_row();
    } else {
      field += c;
    }
  }
  // Closes a last row that has no line break. The row test matters for text ending in "a,", which
  // gives the fields "a" and "".
  if (!field.empty() || !row.empty()) end_row();  // a last line break makes no extra row
  // Rows with nothing but blank fields go, so the first row left, which becomes the header, always
  // has some text.
  std::erase_if(rows, [](const std::vector<std::string>& fields) {
    for (const std::string& value : fields)
      if (!text::is_blank(value)) return false;
    return true;
  });
  return rows;
}

std::optional<json> plain_number(std::string_view text) {
  if (text.empty() || text == "-") return std::nullopt;
  const std::string_view body = text.starts_with('-') ? text.substr(1) : text;
  // Shuts out forms from_chars would accept for a double, such as "1e5", "inf" and "nan".
  for (char c : body)
    if (!((c >= '0' && c <= '9') || c == '.')) return std::nullopt;
  // A leading zero marks a code rather than a quantity: "007" stays text, while "0", "-0" and
  // "0.5" pass.
  if (body.starts_with('0') && body != "0" && !body.starts_with("0.")) return std::nullopt;
  std::int64_t integer = 0;
  const auto [int_end, int_error] = std::from_chars(text.data(), text.data() + text.size(), integer);
  // Whole numbers are tried first to keep them exact. One beyond 64 bits, such as
  // 9223372036854775808, falls through to double and may be rounded; "1.2.3" fails both, since
  // parsing stops before the end.
  if (int_error == std::errc() && int_end == text.data() + text.size()) return json(integer);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return json(value);
}

ValueRows typed_rows(const TextRows& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.size());
  std::vector<bool> numeric(width, false);
  for (std::size_t column = 0; column < width; ++column) {
    bool any = false;
    bool all = true;
    for (const auto& row : rows) {
      // Rows may be shorter than the widest one; a missing cell has no say in the column's type.
      if (column >= row.size()) continue;
      const std::string_view trimmed = text::trim(row[column]);
      if (trimmed.empty()) continue;
      any = true;
      if (!plain_number(trimmed)) {
        all = false;
        break;
      }
    }
    // One non-number makes the whole column text, so a key never mixes numbers and strings. A
    // column of blanks only is text as well.
    numeric[column] = any && all;
  }
  ValueRows out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    std::vector<json> values;
    values.reserve(row.size());
    for (std::size_t column = 0; column < row.size(); ++column) {
      if (numeric[column]) {
        const std::string_view trimmed = text::trim(row[column]);
        // The dereference relies on the first pass having accepted this same trimmed value. A
        // blank cell becomes null: "1", "", "2" give 1, null, 2. Text columns keep their cells
        // untrimmed, blanks as "".
        values.push_back(trimmed.empty() ? json(nullptr) : *plain_number(trimmed));
      } else {
        values.emplace_back(row[column]);
      }
    }
    out.push_back(std::move(values));
  }
  return out;
}

// Makes keys unique and non-empty, since a repeated key in a JSON object would hide a value:
// "name", "name", "" give "name", "name_2", "column_3".
std::vector<std::string> header_keys(const std::vector<std::string>& header) {
  std::vector<std::string> keys;
  keys.reserve(header.size());
  auto taken = [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
  for (std::size_t index = 0; index < header.size(); ++index) {
    std::string key(text::trim(header[index]));
    if (key.empty()) key = "column_" + std::to_string(index + 1);
    if (taken(key)) {
      // Candidates are checked against the earlier keys only. For "a", "a", "a_2" the second
      // becomes "a_2", so the third has to become "a_2_2".
      for (std::size_t n = 2;; ++n) {
        std::string candidate = key + "_" + std::to_string(n);
        if (!taken(candidate)) {
          key = std::move(candidate);
          break;
        }
      }
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

std::string rows_json(const ValueRows& rows, const std::vector<std::string>& header) {
  const std::vector<std::string> keys = header_keys(header);
  std::string out = "[\n";
  for (std::size_t index = 0; index < rows.size(); ++index) {
    out += "  { ";
    // The keys set the width: a shorter row is filled with null and cells beyond the header are
    // left out. With keys a and b, a row holding only 1 gives { "a": 1, "b": null }.
    for (std::size_t column = 0; column < keys.size(); ++column) {
      if (column) out += ", ";
      out += dump_json(json(keys[column]));
      out += ": ";
      out += column < rows[index].size() ? dump_json(rows[index][column]) : "null";
    }
    out += " }";
    if (index + 1 < rows.size()) out += ',';
    out += '\n';
  }
  out += "]\n";
  return out;
}

}  // namespace orvane::links
