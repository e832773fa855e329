// The reader program's answers as the core reads them back (text and sheet
// answers), and a sheet answer made again from what was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "links/reader_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  (void)orvane::links::wire::read_text_answer(answer);
  if (auto sheet = orvane::links::wire::read_sheet_answer(answer))
    (void)orvane::links::wire::read_sheet_answer(orvane::links::wire::sheet_answer(*sheet));
  return 0;
}
