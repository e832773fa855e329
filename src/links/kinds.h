// The small naming rules of linked files: extensions, the five kinds and
// their words, byte counts as short texts, Hangul composition and Unicode
// case (full mapping, through ICU).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::links {

enum class Kind { text, sheet, document, image, binary };

// "text", "sheet", "document", "image", "binary": the kind in the UI listing.
std::string_view kind_word(Kind kind);

// The extension after the last "." of `text`, lower-cased (Unicode); empty
// when there is no dot or the only dot is the first character.
// Report.PDF → pdf, .env → "", archive.tar.gz → gz, notes. → "".
std::string ext_of(std::string_view text);

// The kind of the file at `path`: by the extension of the whole path's text
// when it is a known one, else by at most 8,192 bytes of one read (a zero
// byte makes it binary unless a UTF-16 byte-order mark leads). A file that
// cannot be opened or read is text. Never fails.
Kind kind_of(const std::filesystem::path& path);

// The kind in words for the model: "spreadsheet (Excel)", "PDF document",
// "PNG image", "ZIP file (binary)", "CSV text", … `name` is a file name or a
// path; only its extension counts.
std::string kind_text(Kind kind, std::string_view name);

// 512 B, 2 KB, 1.0 MB, 5120.0 MB: units of 1,024, ties to the even digit.
std::string size_text(std::uint64_t bytes);

// The text with runs of conjoining Hangul jamo (L V, L V T) composed into
// precomposed syllables; everything else copied unchanged.
std::string compose_hangul(std::string_view text);

// Unicode lower and upper case with the full mapping (root locale). Bytes
// that are not UTF-8 become U+FFFD.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// compose_hangul, then to_lower: the form in which names are compared
// without regard to case.
std::string folded(std::string_view text);

}  // namespace orvane::links
