// orvane-cmd xml-text docx|pptx|odf|hwpx PART.xml: one XML part of a document
// container as plain text.
#include "cmd/subcommands.h"

#include "doctext/xml_text.h"
#include "util/files.h"

namespace orvane::cmd {

Status run_xml_text(Harness& harness, Words& words) {
  const auto taken = words.take("xml-text: the format (docx, pptx, odf or hwpx)");
  if (!taken) return fail(taken.error());
  const std::string& kind = *taken;
  const doctext::Tags* tags = kind == "docx"   ? &doctext::DOCX_TAGS
                              : kind == "pptx" ? &doctext::PPTX_TAGS
                              : kind == "odf"  ? &doctext::ODF_TAGS
                              : kind == "hwpx" ? &doctext::HWPX_TAGS
                                               : nullptr;
  if (!tags) return fail("xml-text: unknown format " + kind + " (docx, pptx, odf or hwpx)");
  auto file = TRY(words.take("xml-text: the XML part"));
  auto bytes = files::read_file(file);
  if (!bytes) {
    harness.print(fail(bytes.error()));
    return {};
  }
  std::string text;
  if (auto done = doctext::xml_text(*bytes, *tags, text); !done) {
    harness.print(fail(done.error()));
    return {};
  }
  harness.print_text(std::move(text));
  return {};
}

}  // namespace orvane::cmd
