// A spreadsheet cell as the workbook readers give it (nine kinds), its text,
// and the number-format rule that tells a date or a duration from a number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace orvane::links {

enum class CellKind {
  integer,        // `integer`
  floating,       // `number`
  text,           // `text`
  boolean,        // `boolean`
  date_time,      // `number` is the serial (days); `duration`, `date1904`
  iso_date_time,  // `text`, as the file wrote it
  iso_duration,   // `text`, as the file wrote it (PT36H00M00S)
  error,          // `text` holds the spreadsheet's error value (#DIV/0!)
  empty,
};

struct Cell {
  CellKind kind = CellKind::empty;
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
  bool duration = false;  // date_time: a duration, not a point in time
  bool date1904 = false;  // date_time: days counted from 1904-01-01
  std::string text;

  static Cell make_integer(std::int64_t value);
  static Cell make_floating(double value);
  static Cell make_text(std::string value);
  static Cell make_boolean(bool value);
  static Cell make_date_time(double serial, bool duration, bool date1904);
  static Cell make_iso_date_time(std::string value);
  static Cell make_iso_duration(std::string value);
  static Cell make_error(std::string value);

  bool is_empty() const { return kind == CellKind::empty; }
};

using Rows = std::vector<std::vector<Cell>>;

// The text of a cell: integers in decimal, floating numbers in the shortest
// form that reads back (never an exponent, no ".0"), booleans true/false,
// error and empty cells the empty text, durations "36:00:00", points in time
// "2023-03-15", "2023-03-15 12:00:00" or, below one day, "18:00:00". A serial
// whose date lies past 9999-12-31 or whose seconds do not fit in 64 bits is
// written as a floating number; a non-finite one as the empty text.
std::string cell_text(const Cell& cell);

// A cell as a JSON value in the workbook's own types: an integer, a floating
// number (null when not finite), a boolean, null for error and empty cells,
// and the cell text as a string for text, dates and durations.
json cell_json(const Cell& cell);

// The shortest decimal text that reads back to `value`, never in exponent
// form; the empty text when it is not finite.
std::string plain_decimal(double value);

// How a number format shows a number: as a number, a point in time, or a
// duration.
enum class NumberStyle { number, date, duration };

// Built-in format ids 14–22, 27–36, 45–47 and 50–58 are dates, 46 is a
// duration; any other id is decided by its code: a bracket of only h, m or s
// letters ([h], [mm], any case) is a duration; d, m, y, h or s (any case)
// outside quotes, escapes and brackets makes a date.
NumberStyle number_style(std::uint32_t format_id, std::string_view format_code);
NumberStyle code_style(std::string_view format_code);

}  // namespace orvane::links
