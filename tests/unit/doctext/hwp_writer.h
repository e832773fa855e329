// HWP 5 documents written by the tests from the format description: a
// compound file (libgsf's writer) with the FileHeader stream and body-text
// sections of 4-byte record headers, raw-deflated when asked.
#pragma once

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace hwp_test {

// One record: tag, level 0, the size in the header or, from 4095 on, in the
// word after it.
inline std::string record(std::uint32_t tag, const std::string& data, bool force_escape = false) {
  // Header word first, then the payload. The tag goes in unmasked, so it must stay below 1024 or
  // it would spill into the level bits above it.
  std::string out;
  auto put32 = [&](std::uint32_t value) {
    // Low byte first whatever the host: 0x00400043 is stored as 43 00 40 00.
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  };
  // The size field has 12 bits and its top value, 0xFFF, marks the long form, so 4094 bytes is the
  // largest size written in the header itself. force_escape gives the long form to short data too.
  if (data.size() >= 4095 || force_escape) {
    put32(tag | (0xFFFu << 20));
    put32(static_cast<std::uint32_t>(data.size()));
  } else {
    put32(tag | (static_cast<std::uint32_t>(data.size()) << 20));
  }
  return out + data;
}

// UTF-16LE code units.
inline std::string units(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

// One record with the text as passed and no terminator added: u"Hi" becomes the header 43 00 40 00
// (tag 67, size 4) and then 48 00 69 00.
inline std::string paragraph(const std::u16string& text) { return record(67, units(text)); }

// Window bits of -15 make zlib write bare deflate data, without its header or trailing checksum; a
// reader has to inflate it the same way.
inline std::string deflate_raw(const std::string& data) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case up front lets a single Z_FINISH call take the whole input; the string
  // is cut to the bytes produced afterwards.
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A length below 256 makes a cut-off header: 10 keeps just "HWP Docume", and 36 keeps bytes 32 to
// 35 but drops the flags byte.
inline std::string file_header(unsigned char flags, std::size_t length = 256) {
  std::string header(length, '\0');
  const std::string signature = "HWP Document File";
  header.replace(0, std::min(signature.size(), length), signature.substr(0, std::min(signature.size(), length)));
  if (length > 36) header[36] = static_cast<char>(flags);
  if (length > 35) header[32] = 0x00, header[33] = 0x00, header[34] = 0x00, header[35] = 0x05;
  return header;
}

// Nothing ties the flags byte to the section bytes. A test that wants deflated sections calls
// deflate_raw itself and sets a header to match.
struct Document {
  std::string header = file_header(0x01);
  bool has_header = true;
  std::map<int, std::string> sections;  // number → stream bytes as stored
};

inline void write_stream(GsfOutfile* parent, const char* name, const std::string& bytes) {
  GsfOutput* child = gsf_outfile_new_child(parent, name, FALSE);
  ASSERT_NE(child, nullptr);
  // An empty stream passes whatever the write returns, so a test can store a section of no bytes.
  ASSERT_TRUE(gsf_output_write(child, bytes.size(), reinterpret_cast<const guint8*>(bytes.data())) || bytes.empty());
  gsf_output_close(child);
  g_object_unref(child);
}

inline void write_document(const std::filesystem::path& path, const Document& document) {
  gsf_init();
  GError* error = nullptr;
  GsfOutput* output = gsf_output_stdio_new(path.c_str(), &error);
  ASSERT_NE(output, nullptr) << (error ? error->message : "");
  GsfOutfile* root = gsf_outfile_msole_new(output);
  // The compound file keeps its own reference to the output, so this one can go at once.
  g_object_unref(output);
  if (document.has_header) write_stream(root, "FileHeader", document.header);
  GsfOutput* body = gsf_outfile_new_child(root, "BodyText", TRUE);
  for (const auto& [number, bytes] : document.sections)
    write_stream(GSF_OUTFILE(body), ("Section" + std::to_string(number)).c_str(), bytes);
  gsf_output_close(body);
  g_object_unref(body);
  // The root closes after its streams and the BodyText folder, because closing it is what
  // completes the compound file.
  gsf_output_close(GSF_OUTPUT(root));
  g_object_unref(root);
}

}  // namespace hwp_test
