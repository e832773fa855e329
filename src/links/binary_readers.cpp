// The binary workbook formats (xlsb, and the legacy xls) are not read by this
// build: both readers refuse every file, so the fallback chain moves on.
#include "links/workbook.h"

namespace orvane::links {

Result<std::unique_ptr<Workbook>> open_xlsb(const std::filesystem::path&) {
  return fail("binary workbooks (.xlsb) can't be read by this version");
}

Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path&) {
  return fail("legacy Excel workbooks (.xls) can't be read by this version");
}

}  // namespace orvane::links
