// Shared by the workbook harnesses: the input written to a file of this
// process with the format's extension, then every sheet opened as the
// reader program opens linked workbooks, and its answer read back as the
// core reads it.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "links/reader_wire.h"
#include "read/workbook_sheet.h"

inline void open_every_sheet(const std::uint8_t* data, std::size_t size, const char* extension) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("orvane-fuzz-" + std::to_string(::getpid()) + "." + extension);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  using orvane::links::read_workbook_sheet;
  namespace wire = orvane::links::wire;
  if (auto first = read_workbook_sheet(path, std::nullopt)) {
    for (const std::string& name : first->names) {
      auto back = wire::read_sheet_answer(wire::sheet_answer(read_workbook_sheet(path, name)));
      if (back) (void)orvane::links::sheet_csv(back->rows);
    }
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}
