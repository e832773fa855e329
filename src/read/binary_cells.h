// What the two binary workbook readers (xls and xlsb) share: a bounds-checked
// reader of little-endian fields, RK numbers, error codes, and numbers turned
// into cells by their number format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "links/cells.h"
#include "util/result.h"

namespace orvane::links {

// Reads little-endian fields from a record; every read checks what remains
// first. Error: "{what} runs past its end".
class FieldReader {
 public:
  FieldReader(std::string_view data, std::string_view what) : data_(data), what_(what) {}
  Result<std::uint8_t> u8();
  Result<std::uint16_t> u16();
  Result<std::uint32_t> u32();
  Result<double> f64();
  Result<std::string_view> bytes(std::size_t count);
  Status skip(std::size_t count);
  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t position() const { return pos_; }

 private:
  Status need(std::size_t count) const;
  std::string_view data_;
  std::string_view what_;
  std::size_t pos_ = 0;
};

// An RK number: a 30-bit integer or the high 30 bits of a double, divided
// by 100 when its lowest bit says so. `integer` holds when the integer flag
// is set and there is no division.
struct Rk {
  bool integer = false;
  std::int64_t whole = 0;
  double value = 0;
};
Rk decode_rk(std::uint32_t rk);

// A number as its cell: a date or duration by its style, else floating.
Cell number_cell(double value, NumberStyle style, bool date1904);
// An RK number as its cell; an integer RK without a date style is an integer.
Cell rk_cell(std::uint32_t rk, NumberStyle style, bool date1904);

// The spreadsheet's text for a binary error code (0x07 → "#DIV/0!").
std::string error_text(std::uint8_t code);

// UTF-16LE code units (an odd last byte ignored) as UTF-8; unpaired
// surrogates become U+FFFD.
std::string utf16le_to_utf8(std::string_view bytes);
// Latin-1 bytes (the "compressed" form of BIFF8 strings) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace orvane::links
