// Plain text of a document file for the coding agent: PDF through poppler,
// the ZIP containers (word-processing documents, presentations, OpenDocument,
// HWPX) through the markup walker, HWP through its own reader. Every reader's
// text passes one clean-up. Keeps no state; files are only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doctext/xml_text.h"
#include "doctext/zip_archive.h"
#include "util/result.h"

namespace orvane::doctext {

// The uncompressed size a ZIP entry may declare and still be read.
inline constexpr std::uint64_t kEntryLimit = 104'857'600;

// The text of the document at `path`, chosen by its extension (lower-cased):
// pdf; docx, docm, dotx; pptx, ppsx, potx; odt, odp; hwpx; hwp. Errors:
// "no text reader for .{ext}", the readers' texts below and those of
// `from_hwp`; nothing read before a failure is returned.
Result<std::string> extract(const std::filesystem::path& path);

// A container part's number for an entry name, or nothing: the entry is not
// read.
using PartPicker = std::function<std::optional<std::uint32_t>(std::string_view name)>;

// Where the parts are looked for when the picker takes no entry: nowhere;
// the part that the package's relationships (`_rels/.rels`) name as the
// office document (number 0); the slides of that part's slide list, in its
// order, numbered from 1 (see `listed_slides`).
enum class Fallback { none, office_document, listed_slides };

// The text of the XML parts the picker takes, in order of number, then name
// (bytes); "\n## {heading} {n}\n" before each when `heading` is given. Stops
// adding parts once the text passes 4,000,000 bytes. Errors: the I/O error
// of opening the file, "not a valid document (the file is damaged, or
// password-protected)", "no text found in the document", "too large to
// read" (an entry declaring more than kEntryLimit), the ZIP reader's
// message, the markup walker's. When the picker takes no entry, the parts
// are looked for as `fallback` says, if the package holds them.
Result<std::string> from_zip(const std::filesystem::path& path, const PartPicker& picker, const Tags& tags,
                             std::optional<std::string_view> heading, Fallback fallback = Fallback::none);

// The entry that `_rels/.rels` names with the office-document relationship,
// resolved inside the package ("." and ".." steps, never above its root); an
// external target or one the package does not hold gives nothing.
std::optional<std::string> office_document_part(const ZipArchive& archive);

// The most slide-list entries `listed_slides` takes.
inline constexpr std::size_t kListedSlideLimit = 65'536;

// The slide parts of the presentation that `office_document_part` names, in
// the order of its slide list (`sldIdLst`): each entry's relationship id
// looked up in the presentation's own relationships part
// (`{folder}/_rels/{name}.rels`), kept when it is an internal slide
// relationship whose target, resolved from the presentation's folder, the
// package holds. Each part once; the first relationship of an id counts.
// Nothing when any step is missing; a damaged part gives what was read
// before the damage.
std::vector<std::string> listed_slides(const ZipArchive& archive);

// The number of "{prefix}{n}.xml": n an unsigned 32-bit decimal, an optional
// "+" and one or more ASCII digits; nothing for any other name.
std::optional<std::uint32_t> numbered_part(std::string_view name, std::string_view prefix);

// Every page's text under "\n## Page {n}\n", pages in order. Errors: "can't
// open the PDF: {}" (missing, damaged, password-protected, a page that can't
// be had), "the PDF has no text to read — probably scanned pages (pictures of
// text)".
Result<std::string> from_pdf(const std::filesystem::path& path);

// Lines without trailing white space, runs of blank lines cut to one, no
// blank line at either end, one closing line feed.
std::string clean_up(std::string_view text);

}  // namespace orvane::doctext
