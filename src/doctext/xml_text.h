// The markup walker: one XML part of a document container (a word-processing
// document, a slide, an OpenDocument content part, an HWPX section) turned
// into plain text by seven lists of element names. Paragraphs end in a line
// feed, table rows become "| a | b |" lines, a table cell always comes out as
// one line; attributes are never read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvane::doctext {

// Element local names (compared byte for byte) by the part they play.
struct Tags {
  std::vector<std::string_view> text;  // hold the text to keep; empty: `para` does
  std::vector<std::string_view> para;  // paragraphs
  std::vector<std::string_view> row;   // table rows
  std::vector<std::string_view> cell;  // table cells
  std::vector<std::string_view> tab;   // a tab character
  std::vector<std::string_view> brk;   // a line break
  std::vector<std::string_view> skip;  // ignored with everything inside
};

extern const Tags ODF_TAGS;   // OpenDocument text and presentation: content.xml
extern const Tags HWPX_TAGS;  // HWPX sections
extern const Tags PPTX_TAGS;  // presentation slides
extern const Tags DOCX_TAGS;  // word/document.xml

// Appends the text of one XML part to `out`. Errors: "damaged document: {}"
// with the reader's message, or the decoder's message alone for character
// data that is not valid text. On failure `out` keeps what was appended
// before it; the caller drops it.
Status xml_text(std::string_view xml, const Tags& tags, std::string& out);

}  // namespace orvane::doctext
