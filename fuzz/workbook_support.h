// Shared by the workbook harnesses: the input written to a file of this
// process with the format's extension, then every sheet opened as the
// program opens linked workbooks.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "links/sheet.h"

inline void open_every_sheet(const std::uint8_t* data, std::size_t size, const char* extension) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("orvane-fuzz-" + std::to_string(::getpid()) + "." + extension);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (auto first = orvane::links::open_sheet(path, std::nullopt)) {
    for (const std::string& name : first->names) {
      if (auto sheet = orvane::links::open_sheet(path, name)) (void)orvane::links::sheet_csv(sheet->rows);
    }
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}
