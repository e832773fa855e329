// orvane-cmd xml-text docx|pptx|odf|hwpx PART.xml: one XML part of a document
// container as plain text.
#include "cmd/subcommands.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "links/document_reader.h"

namespace orvane::cmd {

Status run_xml_text(Harness& harness, Words& words) {
  const auto taken = words.take("xml-text: the format (docx, pptx, odf or hwpx)");
  if (!taken) return fail(taken.error());
  const std::string& kind = *taken;
  constexpr std::array<std::string_view, 4> kKinds = {"docx", "pptx", "odf", "hwpx"};
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end())
    return fail("xml-text: unknown format " + kind + " (docx, pptx, odf or hwpx)");
  auto file = TRY(words.take("xml-text: the XML part"));
  harness.print_text(links::reader_text({"xml-text", kind, file}));
  return {};
}

}  // namespace orvane::cmd
