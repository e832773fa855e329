// orvane-cmd doctext FILE: the text the agent gets of a document.
#include "cmd/subcommands.h"

#include "links/document_reader.h"

namespace orvane::cmd {

Status run_doctext(Harness& harness, Words& words) {
  auto file = TRY(words.take("doctext: the document file"));
  harness.print_text(links::extract_text(file));
  return {};
}

}  // namespace orvane::cmd
