// orvane-cmd doctext FILE: the text the agent gets of a document.
#include "cmd/subcommands.h"

#include "doctext/extract.h"

namespace orvane::cmd {

Status run_doctext(Harness& harness, Words& words) {
  auto file = TRY(words.take("doctext: the document file"));
  harness.print_text(doctext::extract(file));
  return {};
}

}  // namespace orvane::cmd
