// PDF pages through poppler-cpp. poppler reports its own complaints through a
// debug hook that would otherwise print to standard error; they are dropped,
// as the error texts here say what went wrong.
#include <memory>
#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "doctext/extract.h"
#include "doctext/hwp.h"
#include "util/text.h"

namespace orvane::doctext {
namespace {

void quiet(const std::string&, void*) {}

void silence_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(quiet, nullptr); });
}

std::string page_text(const poppler::page& page) {
  const poppler::byte_array bytes = page.text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

Result<std::string> from_pdf(const std::filesystem::path& path) {
  silence_poppler();
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.string(), "", ""));
  if (!document) return fail("can't open the PDF: the file is missing or damaged");
  // A document that stays locked must not be asked for its pages: the
  // library crashes on that. unlock() answers true while still locked.
  if (document->is_locked() && (document->unlock("", "") || document->is_locked()))
    return fail("can't open the PDF: it is password-protected");

  // Pages are read one at a time and no more once the text is long enough:
  // a document of very many pages costs only those read. The scanned-pages
  // test still looks at every page until one has text.
  const int count = document->pages();
  std::string out;
  bool any_text = false;
  bool full = false;
  for (int index = 0; index < count && !(full && any_text); ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) return fail("can't open the PDF: page " + std::to_string(index + 1) + " can't be read");
    const std::string text = page_text(*page);
    if (!text::is_blank(text)) any_text = true;
    if (full) continue;
    out += "\n## Page " + std::to_string(index + 1) + "\n";
    out += text;
    if (out.size() > kTextLimit) full = true;
  }
  if (!any_text) return fail("the PDF has no text to read \u2014 probably scanned pages (pictures of text)");
  return out;
}

}  // namespace orvane::doctext
