/*
 * Decodes binary workbook fields and turns numbers into cells. A FieldReader moves one position
 * through its record, and each read asks need first, so a failed read leaves the position where it
 * was. An RK word goes through decode_rk to rk_cell, which keeps undivided integers whole and
 * hands the rest to number_cell to become a date, duration or floating cell.
 */
#include "read/binary_cells.h"

#include <bit>
#include <cstring>

#include "util/utf8.h"

namespace orvane::links {

Status FieldReader::need(std::size_t count) const {
  // Subtracting cannot wrap, as pos_ never passes the size, while pos_ + count could overflow for
  // a huge count.
  if (count > data_.size() - pos_) return fail(std::string(what_) + " runs past its end");
  return {};
}

Result<std::uint8_t> FieldReader::u8() {
  TRY_STATUS(need(1));
  return static_cast<std::uint8_t>(data_[pos_++]);
}

Result<std::uint16_t> FieldReader::u16() {
  TRY_STATUS(need(2));
  const auto value = static_cast<std::uint16_t>(static_cast<unsigned char>(data_[pos_]) |
                                                static_cast<unsigned char>(data_[pos_ + 1]) << 8);
  pos_ += 2;
  return value;
}

Result<std::uint32_t> FieldReader::u32() {
  TRY_STATUS(need(4));
  std::uint32_t value = 0;
  // Runs from the last byte down, so the first ends lowest: 2C 01 00 00 gives 300.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(data_[pos_ + i]);
  pos_ += 4;
  return value;
}

Result<double> FieldReader::f64() {
  TRY_STATUS(need(8));
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(data_[pos_ + i]);
  pos_ += 8;
  return std::bit_cast<double>(bits);
}

Result<std::string_view> FieldReader::bytes(std::size_t count) {
  TRY_STATUS(need(count));
  const std::string_view out = data_.substr(pos_, count);
  pos_ += count;
  return out;
}

Status FieldReader::skip(std::size_t count) {
  TRY_STATUS(need(count));
  pos_ += count;
  return {};
}

Rk decode_rk(std::uint32_t rk) {
  const bool divide = rk & 0x01;
  Rk out;
  if (rk & 0x02) {
    // The signed shift drops the two flag bits and keeps the sign: 0x12F gives 75, divided to
    // 0.75.
    const std::int64_t whole = static_cast<std::int32_t>(rk) >> 2;
    out.integer = !divide;
    out.whole = whole;
    out.value = divide ? static_cast<double>(whole) / 100.0 : static_cast<double>(whole);
  } else {
    // The word's upper 30 bits become the double's top and its other 34 bits are zero: 0x3FF00000
    // is 1.0.
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    const double value = std::bit_cast<double>(bits);
    out.value = divide ? value / 100.0 : value;
  }
  return out;
}

Cell number_cell(double value, NumberStyle style, bool date1904) {
  switch (style) {
    case NumberStyle::date: return Cell::make_date_time(value, false, date1904);
    case NumberStyle::duration: return Cell::make_date_time(value, true, date1904);
    case NumberStyle::number: break;
  }
  return Cell::make_floating(value);
}

Cell rk_cell(std::uint32_t rk, NumberStyle style, bool date1904) {
  const Rk number = decode_rk(rk);
  // A divided RK stays floating even when its result is whole.
  if (number.integer && style == NumberStyle::number) return Cell::make_integer(number.whole);
  return number_cell(number.value, style, date1904);
}

std::string error_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return "#ERR" + std::to_string(code);
  }
}

std::string utf16le_to_utf8(std::string_view bytes) { return utf8::from_utf16(bytes, false); }

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // A Latin-1 byte is its own code point; the cast keeps 0xE9 from turning negative where char is
  // signed.
  for (char byte : bytes) utf8::append_code_point(out, static_cast<unsigned char>(byte));
  return out;
}

}  // namespace orvane::links
