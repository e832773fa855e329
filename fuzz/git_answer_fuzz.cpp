// The repository helper's answers as the program reads them back: the
// answer and its lines for the activity log, then a save's record or a list of backups in it, and a record made
// again from what was read. The helper's requests as it reads them, and the
// frames both read from their pipes (a frame read back must frame again to
// the bytes it took).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gitsync/step_log.h"
#include "gitsync/step_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wire = orvane::gitsync::wire;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> log;
  if (auto value = wire::read_answer(text, &log)) {
    if (auto saved = wire::saved_from_json(*value)) (void)wire::saved_from_json(orvane::json(wire::to_json(*saved)));
    (void)wire::backups_from_json(*value);
  }
  // The log's bounds hold whatever the answer.
  if (log.size() > orvane::gitsync::kStepLogLines) std::abort();
  for (const std::string& line : log) {
    if (line.size() > wire::kLogLineLength || line.find('\n') != std::string::npos) std::abort();
  }
  if (auto request = wire::read_request(text)) (void)wire::read_request(wire::request_text(*request));
  if (auto frame = wire::take_frame(text, 4096); frame && *frame) {
    if ((*frame)->used > text.size() || wire::framed((*frame)->text).size() > (*frame)->used) std::abort();
  }
  return 0;
}
