/*
 * Sorts files into kinds and words those kinds and their sizes for display. The extension decides
 * first, and the file is opened only when its extension is in none of the lists. Lower-casing runs
 * through one pair of steps, lossy UTF-8 decoding and then Unicode case mapping, which ext_of and
 * folded share. No state is kept between calls.
 */
#include "links/kinds.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>


#include "util/fd.h"
#include "util/text.h"
#include "util/unicode_case.h"
#include "util/utf8.h"

namespace orvane::links {
namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The kind decided by the extension alone, or none.
std::optional<Kind> kind_by_extension(std::string_view ext) {
  if (one_of(ext, {"xlsx", "xlsm", "xlsb", "xls", "ods"})) return Kind::sheet;
  if (one_of(ext, {"docx", "docm", "dotx", "pptx", "ppsx", "potx", "hwpx", "hwp", "odt", "odp", "pdf"}))
    return Kind::document;
  if (one_of(ext, {"jpeg", "webp", "png", "jpg", "gif"})) return Kind::image;
  if (one_of(ext, {"doc",  "ppt", "key", "pages", "numbers", "zip",  "7z",  "rar", "gz",   "tar",
                   "heic", "heif", "bmp", "tif",  "tiff",    "ico",  "psd", "ai",  "mp3",  "m4a",
                   "wav",  "mp4", "mov", "avi",  "webm",    "exe",  "dmg", "db",  "sqlite"}))
    return Kind::binary;
  return std::nullopt;
}

// Rounds numerator / denominator to the nearest whole number, a tie going to
// the even one.
std::uint64_t round_half_even(unsigned __int128 numerator, std::uint64_t denominator) {
  auto quotient = static_cast<std::uint64_t>(numerator / denominator);
  const auto remainder = static_cast<std::uint64_t>(numerator % denominator);
  // Doubling in 128 bits can't overflow. 2,560 / 1,024 is 2 with remainder 512, a tie that stays
  // at 2; 3,584 / 1,024 is 3 with the same tie and goes up to 4.
  const unsigned __int128 twice = static_cast<unsigned __int128>(remainder) * 2;
  if (twice > denominator || (twice == denominator && quotient % 2 == 1)) ++quotient;
  return quotient;
}


}  // namespace

std::string_view kind_word(Kind kind) {
  switch (kind) {
    case Kind::text: return "text";
    case Kind::sheet: return "sheet";
    case Kind::document: return "document";
    case Kind::image: return "image";
    case Kind::binary: return "binary";
  }
  return "text";
}

std::string ext_of(std::string_view text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return to_lower(text.substr(dot + 1));
}

Kind kind_of(const std::filesystem::path& path) {
  // The whole path is searched, so a dot in a folder name counts when the file name has none:
  // /a.b/c gives "b/c", which is in no list and leaves the choice to the content.
  if (auto known = kind_by_extension(ext_of(utf8::decode_lossy(path.native())))) return *known;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Kind::text;
  const Fd owned(fd);
  std::array<char, 8192> buffer;
  ssize_t got;
  // Only an interrupted read is repeated. Any other error, and an empty file, end as text just
  // below.
  do {
    got = ::read(owned.get(), buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return Kind::text;
  const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
  // This must come before the search for zero bytes: UTF-16 stores each ASCII character with a
  // zero byte and would otherwise count as binary.
  if (bytes.size() >= 2 && (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))) return Kind::text;
  return bytes.find('\0') == std::string_view::npos ? Kind::text : Kind::binary;
}

std::string kind_text(Kind kind, std::string_view name) {
  const std::string ext = ext_of(name);
  switch (kind) {
    case Kind::sheet: return "spreadsheet (Excel)";
    case Kind::document:
      if (ext == "pdf") return "PDF document";
      if (ext == "hwp" || ext == "hwpx") return "한글 (Hangul) document";
      if (one_of(ext, {"odp", "pptx", "ppsx", "potx"})) return "slide deck";
      return "Word document";
    case Kind::image: return to_upper(ext) + " image";
    case Kind::binary: return ext.empty() ? "binary file" : to_upper(ext) + " file (binary)";
    case Kind::text:
      if (ext == "csv" || ext == "tsv") return to_upper(ext) + " text";
      return "text";
  }
  return "text";
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  if (bytes < 1048576) return std::to_string(round_half_even(bytes, 1024)) + " KB";
  // Works in tenths of a megabyte so that one decimal comes from whole numbers: 1,572,864 bytes
  // give 15, shown as "1.5 MB". The product is 128 bits wide because ten times a large count would
  // overflow 64.
  const std::uint64_t tenths = round_half_even(static_cast<unsigned __int128>(bytes) * 10, 1048576);
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB";
}

std::string compose_hangul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // Past the end this gives length 0, which the vowel and trail checks test, so a sequence broken
  // off by the end of the text is handled like any other incomplete one.
  auto at = [&](std::size_t where) -> text::Char {
    if (where >= text.size()) return {0, 0};
    return text::char_at(text, where);
  };
  while (pos < text.size()) {
    const text::Char lead = at(pos);
    if (lead.code_point >= 0x1100 && lead.code_point <= 0x1112) {
      const text::Char vowel = at(pos + lead.length);
      if (vowel.length && vowel.code_point >= 0x1161 && vowel.code_point <= 0x1175) {
        // Each lead spans 588 syllables (21 vowels of 28 trail forms). U+1112 U+1161 U+11AB gives
        // 0xAC00 + 18 * 588 + 0 * 28 + 4 = U+D55C.
        char32_t syllable = 0xAC00 + (lead.code_point - 0x1100) * 588 + (vowel.code_point - 0x1161) * 28;
        std::size_t used = lead.length + vowel.length;
        const text::Char trail = at(pos + used);
        if (trail.length && trail.code_point >= 0x11A8 && trail.code_point <= 0x11C2) {
          // The base is one below the first trail, U+11A8, because offset 0 stands for a syllable
          // without a trail.
          syllable += trail.code_point - 0x11A7;
          used += trail.length;
        }
        utf8::append_code_point(out, syllable);
        pos += used;
        continue;
      }
    }
    // Reached by a lead with no vowel after it as well as by all other characters. Only the lead
    // is passed over, so what follows is examined afresh.
    out.append(text.substr(pos, lead.length));
    pos += lead.length;
  }
  return out;
}

std::string to_lower(std::string_view text) {
  return text::unicode_lower(utf8::decode_lossy(text));
}

std::string to_upper(std::string_view text) {
  return text::unicode_upper(utf8::decode_lossy(text));
}

// Composing first makes a name spelled in separate jamo, as macOS often hands them over, equal to
// the same name in whole syllables.
std::string folded(std::string_view text) { return to_lower(compose_hangul(text)); }

}  // namespace orvane::links
