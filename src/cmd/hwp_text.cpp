// orvane-cmd hwp-text FILE: the body text of an HWP 5 document, before the
// common clean-up of extracted text.
#include "cmd/subcommands.h"

#include "links/document_reader.h"

namespace orvane::cmd {

Status run_hwp_text(Harness& harness, Words& words) {
  auto file = TRY(words.take("hwp-text: the .hwp file"));
  harness.print_text(links::reader_text({"hwp-text", file}));
  return {};
}

}  // namespace orvane::cmd
