// Bytes of a linked text file turned into text: UTF-8 (a byte-order mark
// dropped), UTF-16 with a byte-order mark, or else the Korean Windows code
// page 949 that spreadsheet programs save CSV files in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::links {

struct Decoded {
  std::string text;                     // UTF-8
  std::optional<std::string> encoding;  // "UTF-16" or "CP949"; none for UTF-8
};

// In this order: a UTF-8 byte-order mark: the rest, invalid sequences as
// U+FFFD; FF FE or FE FF: UTF-16 little- or big-endian (unpaired surrogates
// and an odd last byte as U+FFFD); valid UTF-8 unchanged; UTF-8 cut only in
// its last character: that end as U+FFFD; anything else CP949.
Decoded decode(std::string_view bytes);

// Bytes read as CP949 the way the WHATWG "EUC-KR" decoder reads them: a
// pair without a character gives U+FFFD and its trail byte is read again
// when it is ASCII; 0x80, 0xFF and a lead byte cut by the end give U+FFFD.
std::string decode_cp949(std::string_view bytes);

}  // namespace orvane::links
