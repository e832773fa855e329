// orvane-cmd doctext FILE: the text the agent gets of a document.
#include "cmd/subcommands.h"

#include "doctext/extract.h"
#include "util/json.h"

namespace orvane::cmd {

Status run_doctext(Harness& harness, Words& words) {
  auto file = TRY(words.take("doctext: the document file"));
  auto text = doctext::extract(file);
  if (!text) {
    harness.print(fail(text.error()));
    return {};
  }
  harness.print(dump_json(json{{"text", *text}}));
  return {};
}

}  // namespace orvane::cmd
