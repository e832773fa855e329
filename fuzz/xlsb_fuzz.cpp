// Binary Office Open XML workbooks (xlsb) through links::read_workbook_sheet.
#include "workbook_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  open_every_sheet(data, size, "xlsb");
  return 0;
}
