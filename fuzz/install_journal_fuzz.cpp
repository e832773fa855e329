// The journal an interrupted install left beside the program's folder, read
// at the next start; what reads must write back to a text that reads the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto journal = orvane::update::read_journal(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!journal) return 0;
  auto again = orvane::update::read_journal(orvane::update::journal_text(*journal));
  if (!again || again->files.size() != journal->files.size() || again->folders != journal->folders) std::abort();
  return 0;
}
