// HWP 5 documents (compound file, header flags, deflated sections, records)
// through doctext::from_hwp.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "doctext/hwp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The process id in the name keeps fuzzing processes that run side by side from overwriting each
  // other's input.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("orvane-fuzz-" + std::to_string(::getpid()) + ".hwp");
  {
    // The inner block destroys the stream, which flushes and closes the file, before from_hwp is
    // given the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)orvane::doctext::from_hwp(path);
  // Taking an error code keeps a failed removal from throwing.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return 0;
}
