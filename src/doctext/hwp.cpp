#include "doctext/hwp.h"

#include <zlib.h>

#include <vector>

#include "doctext/compound_file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace orvane::doctext {
namespace {

constexpr std::string_view kSignature = "HWP Document File";
constexpr std::uint32_t kParagraphText = 67;

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// Code units a control takes: 8 for the extended and inline controls, 1 for
// the character controls.
std::size_t control_width(char16_t code) {
  switch (code) {
    case 0: case 10: case 13: case 24: case 25: case 26: case 27: case 28: case 29: case 30: case 31: return 1;
    default: return 8;
  }
}

// Owns one zlib inflate stream.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&stream_, -15) == Z_OK; }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

Result<std::string> inflate_raw(std::string_view data, std::size_t limit) {
  Inflater inflater;
  if (!inflater.ok()) return fail("damaged document");
  z_stream& stream = inflater.stream();
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  std::vector<char> buffer(1 << 16);
  while (out.size() < limit) {
    const std::size_t room = std::min(buffer.size(), limit - out.size());
    stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer.data(), room - stream.avail_out);
    if (status == Z_STREAM_END) return out;
    if (status == Z_BUF_ERROR && stream.avail_in == 0) return fail("damaged document");  // cut short
    if (status != Z_OK && status != Z_BUF_ERROR) return fail("damaged document");
  }
  return out;
}

std::string hwp_paragraph_text(std::string_view data) {
  std::vector<char16_t> kept;
  const std::size_t units = data.size() / 2;
  for (std::size_t index = 0; index < units;) {
    const auto code = static_cast<char16_t>(static_cast<unsigned char>(data[2 * index]) |
                                            static_cast<unsigned char>(data[2 * index + 1]) << 8);
    if (code >= 32) {
      kept.push_back(code);
      ++index;
      continue;
    }
    switch (code) {
      case 9: kept.push_back(u'\t'); break;
      case 10: case 13: kept.push_back(u'\n'); break;
      case 24: kept.push_back(u'-'); break;
      case 30: case 31: kept.push_back(u' '); break;
      default: break;
    }
    index += control_width(code);
  }
  std::string out;
  for (std::size_t index = 0; index < kept.size(); ++index) {
    const char16_t unit = kept[index];
    if (unit >= 0xD800 && unit <= 0xDBFF && index + 1 < kept.size() && kept[index + 1] >= 0xDC00 &&
        kept[index + 1] <= 0xDFFF) {
      utf8::append_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (kept[index + 1] - 0xDC00));
      ++index;
    } else {
      utf8::append_code_point(out, unit);  // a lone surrogate becomes U+FFFD
    }
  }
  return out;
}

void hwp_section_text(std::string_view section, std::string& out) {
  std::size_t at = 0;
  while (section.size() - at >= 4) {
    const std::uint32_t header = u32_at(section, at);
    const std::uint32_t tag = header & 0x3FF;
    std::uint64_t size = header >> 20;
    std::size_t data_at = at + 4;
    if (size == 0xFFF) {
      if (section.size() - at < 8) return;
      size = u32_at(section, at + 4);
      data_at = at + 8;
    }
    if (size > section.size() - data_at) return;  // runs past the end: the section ends here
    if (tag == kParagraphText) {
      out += hwp_paragraph_text(section.substr(data_at, static_cast<std::size_t>(size)));
      if (!out.ends_with('\n')) out += '\n';
    }
    at = data_at + static_cast<std::size_t>(size);
  }
}

Result<std::string> from_hwp(const std::filesystem::path& path) {
  auto file = CompoundFile::open(path);
  if (!file) return fail("not a 한글 (.hwp) file this version can read — ask for .hwpx or PDF");
  auto header = file->read("/FileHeader");
  if (!header || header->size() < kSignature.size() || !header->starts_with(kSignature) || header->size() < 40)
    return fail("not a 한글 5 document");
  const auto flags = static_cast<unsigned char>((*header)[36]);
  if (flags & 0x02) return fail("the document is password-protected");
  if (flags & 0x04) return fail("a 배포용 (distribution) document: its text is locked. Ask for a PDF or .hwpx copy");
  const bool compressed = flags & 0x01;

  std::string out;
  for (std::uint64_t number = 0;; ++number) {
    const std::string name = "/BodyText/Section" + std::to_string(number);
    if (!file->has_stream(name)) break;
    std::string section = TRY(file->read(name));
    if (compressed) section = TRY(inflate_raw(section, kHwpSectionLimit));
    hwp_section_text(section, out);
    if (out.size() > kTextLimit) break;
  }
  if (text::is_blank(out)) return fail("no text found in the document");
  return out;
}

}  // namespace orvane::doctext
