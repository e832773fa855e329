// The output of a project's TypeScript language server: framed messages read
// into responses, and each response's diagnostics into report lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tsdiag/frames.h"
#include "tsdiag/report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stream(reinterpret_cast<const char*>(data), size);
  for (const auto& response : orvane::tsdiag::responses_in(stream)) {
    const auto lines = orvane::tsdiag::error_lines(response);
    (void)orvane::tsdiag::file_block("src/a.ts", lines);
  }
  return 0;
}
