// The text of an HWP 5 document: the paragraph-text records of its body-text
// sections, read from the compound file, raw-inflated when the header says
// so. Password-protected and distribution documents are refused; nothing is
// decrypted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvane::doctext {

// A section's decompressed size limit; what lies beyond is not read.
inline constexpr std::size_t kHwpSectionLimit = 104'857'600;
// Sections stop once the text is longer than this (tested after each).
inline constexpr std::size_t kTextLimit = 4'000'000;

// The text of the document at `path` (before the common clean-up). Errors,
// byte for byte:
//   "not a 한글 (.hwp) file this version can read — ask for .hwpx or PDF"
//   "not a 한글 5 document"
//   "the document is password-protected"
//   "a 배포용 (distribution) document: its text is locked. Ask for a PDF or .hwpx copy"
//   "damaged document" (a compressed section that is not deflate data)
//   "no text found in the document"
Result<std::string> from_hwp(const std::filesystem::path& path);

// Appends the text of one section's records to `out` (each paragraph-text
// record by the control table, then a line feed unless `out` ends in one).
// A record running past the end ends the walk; the text before it stays.
void hwp_section_text(std::string_view section, std::string& out);

// The text of one paragraph-text record's data (UTF-16LE code units).
std::string hwp_paragraph_text(std::string_view data);

// Raw deflate data inflated up to `limit` bytes of output (the rest is not
// read). Error: "damaged document".
Result<std::string> inflate_raw(std::string_view data, std::size_t limit);

}  // namespace orvane::doctext
