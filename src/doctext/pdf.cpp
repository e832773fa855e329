// PDF pages through poppler-cpp. poppler reports its own complaints through a
// debug hook that would otherwise print to standard error; they are dropped,
// as the error texts here say what went wrong.
#include <memory>
#include <mutex>
#include <vector>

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

  const int count = document->pages();
  std::vector<std::string> pages;
  pages.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int index = 0; index < count; ++index) {
    std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) return fail("can't open the PDF: page " + std::to_string(index + 1) + " can't be read");
    pages.push_back(page_text(*page));
  }

  const bool any_text = std::any_of(pages.begin(), pages.end(), [](const std::string& text) {
    return !text::is_blank(text);
  });
  if (!any_text) return fail("the PDF has no text to read \u2014 probably scanned pages (pictures of text)");

  std::string out;
  for (std::size_t index = 0; index < pages.size(); ++index) {
    out += "\n## Page " + std::to_string(index + 1) + "\n";
    out += pages[index];
    if (out.size() > kTextLimit) break;
  }
  return out;
}

}  // namespace orvane::doctext
