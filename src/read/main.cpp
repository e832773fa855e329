// orvane-read: the document and workbook reader program. One run reads one
// file and writes one answer to its standard output (links/reader_wire.h):
//
//   orvane-read text FILE                  the text the agent gets of a document
//   orvane-read hwp-text FILE              an HWP document's body text, before clean-up
//   orvane-read xml-text KIND FILE         one XML part of a container (docx, pptx, odf, hwpx)
//   orvane-read sheet FILE [--sheet NAME]  one sheet of a workbook
//
// The core starts it per read with a time limit (links/document_reader.h), so
// that a parser meeting a hostile or broken file ends only this run. Its own
// address space is bounded too, so a runaway allocation fails here instead of
// pressing the whole machine. A wrong command line ends it with status 2.
//
// ORVANE_READ_FAULT=crash|hang|allocate makes the parser crash, hang or
// allocate without end before it reads: a switch for the tests of how the
// core takes that.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doctext/extract.h"
#include "doctext/hwp.h"
#include "doctext/xml_text.h"
#include "links/reader_wire.h"
#include "read/workbook_sheet.h"
#include "util/address_space.h"
#include "util/fd.h"
#include "util/files.h"

namespace {

using namespace orvane;

// The address space one read may use.
constexpr rlim_t kAddressSpace = rlim_t{1} << 30;

void injected_fault() {
  const char* fault = std::getenv("ORVANE_READ_FAULT");
  if (!fault) return;
  const std::string_view which = fault;
  if (which == "crash") std::raise(SIGSEGV);
  if (which == "hang") {
    for (;;) ::pause();
  }
#if !defined(__SANITIZE_ADDRESS__)
  // Ends at the address space bound (std::bad_alloc); without the bound
  // (sanitizer builds) the switch does nothing.
  if (which == "allocate") {
    std::vector<std::unique_ptr<char[]>> held;
    for (;;) held.push_back(std::make_unique_for_overwrite<char[]>(std::size_t{64} << 20));
  }
#endif
}

Result<std::string> xml_part_text(std::string_view kind, const std::string& file) {
  const doctext::Tags* tags = kind == "docx"   ? &doctext::DOCX_TAGS
                              : kind == "pptx" ? &doctext::PPTX_TAGS
                              : kind == "odf"  ? &doctext::ODF_TAGS
                              : kind == "hwpx" ? &doctext::HWPX_TAGS
                                               : nullptr;
  if (!tags) return fail("xml-text: unknown format " + std::string(kind) + " (docx, pptx, odf or hwpx)");
  const std::string bytes = TRY(files::read_file(file));
  std::string text;
  TRY_STATUS(doctext::xml_text(bytes, *tags, text));
  return text;
}

// The answer to `words`, or nothing for a command line that asks nothing known.
std::optional<std::string> answer(const std::vector<std::string>& words) {
  const std::size_t count = words.size();
  if (count == 2 && words[0] == "text") return links::wire::text_answer(doctext::extract(words[1]));
  if (count == 2 && words[0] == "hwp-text") return links::wire::text_answer(doctext::from_hwp(words[1]));
  if (count == 3 && words[0] == "xml-text") return links::wire::text_answer(xml_part_text(words[1], words[2]));
  if (words.empty() || words[0] != "sheet") return std::nullopt;
  if (count == 2) return links::wire::sheet_answer(links::read_workbook_sheet(words[1], std::nullopt));
  if (count == 4 && words[2] == "--sheet") return links::wire::sheet_answer(links::read_workbook_sheet(words[1], words[3]));
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  address_space::bound(kAddressSpace);
  std::optional<std::string> out;
  try {
    injected_fault();
    out = answer(words);
  } catch (const std::exception& error) {
    // Out of memory above all: the address space bound makes a runaway
    // parser land here.
    out = links::wire::text_answer(fail(std::string("document reader: ") + error.what()));
  }
  if (!out) {
    std::fputs("usage: orvane-read text|hwp-text FILE | xml-text KIND FILE | sheet FILE [--sheet NAME]\n", stderr);
    return 2;
  }
  if (!write_all(STDOUT_FILENO, *out)) return 1;
  return 0;
}
