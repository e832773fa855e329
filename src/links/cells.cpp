/*
 * Turns workbook cells into text and JSON, and tells from a number format whether a number is
 * plain, a date or a duration. cell_json relies on cell_text for text and dates, and cell_text
 * picks duration_text or point_text by the cell's flag. Both of these fall back to plain_decimal
 * when a serial is out of range. The functions share no state, so they can be called in any order.
 */
#include "links/cells.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "util/text.h"

namespace orvane::links {
namespace {

struct Date {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date.
Date civil_from_days(std::int64_t days) {
  // Moves day 0 to 0000-03-01. With years starting in March, the leap day is the last day of a
  // year and needs no special case.
  days += 719468;
  // An era is 400 years, or 146097 days. The correction for negative counts makes the truncating
  // division round down, so day_of_era stays within 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March as 0. Day 0 of such a year gives mp 0 and 1 March; day 306 gives mp 10
  // and 1 January, which is why January and February add one to the year below.
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

constexpr std::int64_t kDays1899_12_30 = -25569;  // days from 1970-01-01
constexpr std::int64_t kDays1899_12_31 = -25568;
constexpr std::int64_t kDays1904_01_01 = -24107;
constexpr std::int64_t kLargestDay = 3'000'000;   // beyond 9999-12-31 in both systems

// The date of whole day `day` of the spreadsheet's date system, counting the
// 1900 system's day 60 as the 1900-02-29 it never was.
Date spreadsheet_date(std::int64_t day, bool date1904) {
  if (date1904) return civil_from_days(kDays1904_01_01 + day);
  if (day == 60) return {1900, 2, 29};
  // The two starting days skip the false leap day: serial 59 gives 1900-02-28 and serial 61 gives
  // 1900-03-01.
  if (day < 60) return civil_from_days(kDays1899_12_31 + day);
  return civil_from_days(kDays1899_12_30 + day);
}

std::string duration_text(double serial) {
  // Hours are not wrapped at 24: a serial of 1.5 is 129600 seconds and gives "36:00:00".
  const double seconds = std::round(serial * 86400.0);  // halves away from zero
  // The bound lies just under the 64-bit limit, so the cast below stays defined. The negated test
  // also catches a product that overflowed to infinity.
  if (!(std::fabs(seconds) < 9.2e18)) return plain_decimal(serial);
  const auto s = static_cast<std::int64_t>(seconds);
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
}

std::string point_text(double serial, bool date1904) {
  const double whole_days = std::floor(serial);
  // This coarse limit keeps the cast to an integer in range; the exact one is the year check
  // below, once the date is known.
  if (whole_days > static_cast<double>(kLargestDay)) return plain_decimal(serial);
  const std::int64_t day = whole_days < 0 ? 0 : static_cast<std::int64_t>(whole_days);
  const Date date = spreadsheet_date(day, date1904);
  if (date.year > 9999) return plain_decimal(serial);

  const double fraction_seconds = (serial - std::trunc(serial)) * 86400.0;
  auto whole_seconds = static_cast<std::int64_t>(std::floor(fraction_seconds));
  const double milliseconds = std::round((fraction_seconds - static_cast<double>(whole_seconds)) * 1000.0);
  // Seconds are cut, not rounded, unless the rest rounds to a full 1000 ms. 43199.9997 seconds
  // become 43200 and show 12:00:00, while 43199.9 stay at 11:59:59.
  if (milliseconds >= 1000.0) ++whole_seconds;
  const std::int64_t hours = whole_seconds / 3600;
  const std::int64_t minutes = (whole_seconds / 60) % 60;
  const std::int64_t seconds = whole_seconds % 60;

  if (serial < 1) return fmt::format("{:02}:{:02}:{:02}", hours, minutes, seconds);
  // Midnight shows the date alone: serial 45000 gives "2023-03-15", and 45000.5 gives "2023-03-15
  // 12:00:00".
  if (hours == 0 && minutes == 0 && seconds == 0)
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", date.year, date.month, date.day, hours, minutes,
                     seconds);
}

bool is_builtin_date(std::uint32_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}


}  // namespace

// Each factory sets only the fields its kind uses and leaves the rest at their defaults.
// Designated initialisers must keep the order in which Cell declares its fields.
Cell Cell::make_integer(std::int64_t value) { return {.kind = CellKind::integer, .integer = value, .text = {}}; }
Cell Cell::make_floating(double value) { return {.kind = CellKind::floating, .number = value, .text = {}}; }
Cell Cell::make_text(std::string value) { return {.kind = CellKind::text, .text = std::move(value)}; }
Cell Cell::make_boolean(bool value) { return {.kind = CellKind::boolean, .boolean = value, .text = {}}; }
Cell Cell::make_date_time(double serial, bool duration, bool date1904) {
  return {.kind = CellKind::date_time, .number = serial, .duration = duration, .date1904 = date1904, .text = {}};
}
Cell Cell::make_iso_date_time(std::string value) { return {.kind = CellKind::iso_date_time, .text = std::move(value)}; }
Cell Cell::make_iso_duration(std::string value) { return {.kind = CellKind::iso_duration, .text = std::move(value)}; }
Cell Cell::make_error(std::string value) { return {.kind = CellKind::error, .text = std::move(value)}; }

std::string plain_decimal(double value) {
  if (!std::isfinite(value)) return {};
  // The longest fixed form of a double has a sign, "0." and 324 decimals, so it fits and the error
  // code of to_chars needs no check.
  char buffer[400];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, done.ptr);
}

std::string cell_text(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::integer: return std::to_string(cell.integer);
    case CellKind::floating: return plain_decimal(cell.number);
    case CellKind::text:
    case CellKind::iso_date_time:
    case CellKind::iso_duration: return cell.text;
    case CellKind::boolean: return cell.boolean ? "true" : "false";
    case CellKind::error:
    case CellKind::empty: return {};
    case CellKind::date_time:
      // A NaN would pass the comparisons in point_text and reach its integer casts, so it has to
      // stop here.
      if (!std::isfinite(cell.number)) return {};
      return cell.duration ? duration_text(cell.number) : point_text(cell.number, cell.date1904);
  }
  return {};
}

json cell_json(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::integer: return cell.integer;
    // JSON has no way to write NaN or infinity.
    case CellKind::floating: return std::isfinite(cell.number) ? json(cell.number) : json(nullptr);
    case CellKind::boolean: return cell.boolean;
    case CellKind::error:
    case CellKind::empty: return nullptr;
    case CellKind::text:
    case CellKind::date_time:
    case CellKind::iso_date_time:
    case CellKind::iso_duration: return cell_text(cell);
  }
  return nullptr;
}

// Scans the code once from left to right. A clock bracket decides at once, even after date
// letters, while a date letter is only noted because such a bracket may still follow. `[Red]0.00`
// and `0 "days"` are numbers, since brackets and quoted text are skipped.
NumberStyle code_style(std::string_view code) {
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const std::size_t close = code.find('"', i + 1);
      // An unclosed quote or bracket ends the scan, and what was seen before it decides.
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\') {
      ++i;
    } else if (c == '[') {
      const std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      // Empty brackets must not count as a duration, though the loop below would find no wrong
      // letter in them.
      bool clock_letters = !inside.empty();
      for (char letter : inside) {
        const char l = text::ascii_lower(letter);
        if (l != 'h' && l != 'm' && l != 's') clock_letters = false;
      }
      if (clock_letters) return NumberStyle::duration;
      i = close;
    } else {
      const char l = text::ascii_lower(c);
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') date = true;
    }
  }
  return date ? NumberStyle::date : NumberStyle::number;
}

NumberStyle number_style(std::uint32_t format_id, std::string_view format_code) {
  // Id 46 also lies in the 45 to 47 range of is_builtin_date, so it has to be tested first.
  if (format_id == 46) return NumberStyle::duration;
  if (is_builtin_date(format_id)) return NumberStyle::date;
  return code_style(format_code);
}

}  // namespace orvane::links
