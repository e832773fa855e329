// HWP 5 documents written from the format description: the header and its
// flags, sections and their gaps, records and the size escape, the control
// table, deflate damage and the section limit.
#include "doctext/hwp.h"
#include "hwp_writer.h"
#include "support/orvane_cmd.h"
#include "util/files.h"
#include "util/json.h"

namespace orvane::doctext {
namespace {

using hwp_test::Document;
using hwp_test::paragraph;
using hwp_test::record;
using hwp_test::units;
namespace fs = std::filesystem;

// A second `write` with the same name replaces the first document, so tests that need several at
// once pass their own names.
struct Folder {
  files::TempDir temp = std::move(*files::TempDir::create());
  fs::path write(const Document& document, const std::string& name = "doc.hwp") {
    const fs::path path = temp.path() / name;
    hwp_test::write_document(path, document);
    return path;
  }
};

// Gives errors the "ERR: " prefix, so that one expected string covers text and failure.
std::string text_of(const fs::path& path) {
  auto text = from_hwp(path);
  return text ? *text : "ERR: " + text.error();
}

// Sections are deflated whatever `flags` says, so bit 0x01 has to be set for them to be read as
// compressed. The map's keys are the section numbers, which lets a test leave gaps.
Document compressed(std::map<int, std::string> sections, unsigned char flags = 0x01) {
  Document document;
  document.header = hwp_test::file_header(flags);
  for (auto& [number, bytes] : sections) document.sections[number] = hwp_test::deflate_raw(bytes);
  return document;
}

TEST(Hwp, HeaderAndSections) {
  Folder folder;
  struct Case {
    const char* name;
    Document document;
    const char* expected;
  };
  Document plain;
  // With no flag set the section bytes are stored as they are, so this document is not built with
  // `compressed`.
  plain.header = hwp_test::file_header(0x00);
  plain.sections = {{0, paragraph(u"plain")}};
  Document short_header;
  short_header.header = hwp_test::file_header(0x01, 39);
  Document tiny_header;
  tiny_header.header = "HWP Doc";
  Document wrong_signature;
  wrong_signature.header = std::string(256, 'x');
  Document no_header;
  no_header.has_header = false;
  Document bad_deflate;
  bad_deflate.sections = {{0, "\xFF\xFF\xFF\xFF not deflate"}};
  // Sections are read from 0 up to the first gap: with 0, 1 and 3 present, 3 is never reached, and
  // without 0 there is no text. Flags 0x07 set both the password bit 0x02 and the distribution bit
  // 0x04, and the password is reported first; 0x05 leaves only the distribution bit.
  const Case cases[] = {
      {"sections 0, 1 and 3", compressed({{0, paragraph(u"zero")}, {1, paragraph(u"one")}, {3, paragraph(u"three")}}),
       "zero\none\n"},
      {"uncompressed", plain, "plain\n"},
      {"both flags", compressed({{0, paragraph(u"x")}}, 0x07),  "ERR: the document is password-protected"},
      {"distribution flag", compressed({{0, paragraph(u"x")}}, 0x05),
       "ERR: a 배포용 (distribution) document: its text is locked. Ask for a PDF or .hwpx copy"},
      {"39-byte header", short_header, "ERR: not a 한글 5 document"},
      {"header shorter than the signature", tiny_header, "ERR: not a 한글 5 document"},
      {"wrong signature", wrong_signature, "ERR: not a 한글 5 document"},
      {"no header", no_header, "ERR: not a 한글 5 document"},
      {"bad deflate data", bad_deflate, "ERR: damaged document"},
      {"no section 0", compressed({{1, paragraph(u"one")}}), "ERR: no text found in the document"},
      {"sections without paragraph text", compressed({{0, record(66, "abcd")}}), "ERR: no text found in the document"},
      {"only blanks", compressed({{0, paragraph(u"  ")}}), "ERR: no text found in the document"},
  };
  int index = 0;
  for (const Case& c : cases)
    EXPECT_EQ(text_of(folder.write(c.document, "case" + std::to_string(index++) + ".hwp")), c.expected) << c.name;

  // A file that is no compound file and a file that doesn't exist give the same message.
  const fs::path not_compound = folder.temp.path() / "plain.hwp";
  ASSERT_TRUE(files::write_file(not_compound, "HWP Document File but no compound file"));
  EXPECT_EQ(text_of(not_compound), "ERR: not a 한글 (.hwp) file this version can read — ask for .hwpx or PDF");
  EXPECT_EQ(text_of(folder.temp.path() / "missing.hwp"),
            "ERR: not a 한글 (.hwp) file this version can read — ask for .hwpx or PDF");
}

TEST(Hwp, Records) {
  struct Case {
    const char* name;
    std::string section;
    const char* expected;
  };
  const std::string big(5000, 'a');
  std::u16string big_text(5000, u'b');
  // A record header is a little-endian 32-bit word: 10 bits of tag, 10 of level, 12 of size. Size
  // 0xFFF means that the real size follows in another word. 5000 units are 10,000 bytes, above
  // 4095, so they need it. The bytes 43 04 40 00 are 0x00400443: tag 67, level 1, size 4, hence
  // the two units "lv". A record that runs past the end is dropped whole, and the text before it
  // stays.
  const Case cases[] = {
      {"size escape", record(67, units(big_text)) + paragraph(u"after"), nullptr},
      {"escape on a small record", record(67, units(u"small"), true), "small\n"},
      {"escape without its word", paragraph(u"kept") + std::string("\x43\x00\xF0\xFF\x01", 5), "kept\n"},
      {"record past the end", paragraph(u"kept") + record(67, units(u"cut")).substr(0, 8), "kept\n"},
      {"other tags passed over", record(66, big) + paragraph(u"x"), "x\n"},
      {"paragraph end gets no second line feed", paragraph(u"a\r") + paragraph(u""), "a\n"},
      {"level bits ignored", std::string("\x43\x04\x40\x00", 4) + units(u"lv"), "lv\n"},
      {"odd last byte", record(67, units(u"ab") + "c"), "ab\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    hwp_section_text(c.section, out);
    if (c.expected) {
      EXPECT_EQ(out, c.expected) << c.name;
    } else {
      // The null `expected` marks the one case whose text is built at run time.
      EXPECT_EQ(out, std::string(5000, 'b') + "\nafter\n") << c.name;
    }
  }
  // A paragraph adds a line feed unless the output already ends in one. Empty output doesn't, so
  // it gets one here, while the empty paragraph after "a\r" above added nothing.
  std::string empty;
  hwp_section_text(paragraph(u""), empty);
  EXPECT_EQ(empty, "\n") << "an empty paragraph on an empty output";
}

TEST(Hwp, ControlTable) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string expected;
  };
  // Stands for the seven units that follow a wide control. As digits, they would show up in the
  // output if too few were skipped.
  const std::u16string seven = u"1234567";
  // Some literals are split because a hex escape takes every hex digit that follows: "\x19b" would
  // be one character. A control cut short drops the units left over, and a lone surrogate becomes
  // U+FFFD without swallowing its neighbour.
  const Case cases[] = {
      {"tab skips seven", u"a\t" + seven + u"b", "a\tb"},
      {"control 5 skips eight", u"a\x05" + seven + u"b", "ab"},
      {"control 25 skips none", u"a\x19" u"b", "ab"},
      {"line break", u"a\nb", "a\nb"},
      {"paragraph end", u"a\rb", "a\nb"},
      {"hyphen", u"a\x18" u"b", "a-b"},
      {"fixed spaces", u"a\x1e\x1f" u"b", "a  b"},
      {"control 0", std::u16string(u"a") + char16_t(0) + u"b", "ab"},
      {"controls 11 and 12", u"\x0b" + seven + u"\x0c" + seven + u"x", "x"},
      {"controls 14 to 23", u"\x0e" + seven + u"\x17" + seven + u"y", "y"},
      {"control cut short", u"a\x02" u"12", "a"},
      {"surrogate pair", u"\U0001F600", "\U0001F600"},
      {"lone high surrogate", std::u16string(1, char16_t(0xD800)) + u"x", "\uFFFDx"},
      {"lone low surrogate", std::u16string(1, char16_t(0xDC00)), "\uFFFD"},
      {"Hangul", u"한글", "한글"},
  };
  for (const Case& c : cases) EXPECT_EQ(hwp_paragraph_text(units(c.units)), c.expected) << c.name;
}

TEST(Hwp, SectionLimit) {
  Folder folder;
  // "A", a filler record of zeros, "B" ending exactly at 104,857,600 bytes,
  // then "Z" beyond it; the next section is still read.
  const std::string a = paragraph(u"A");
  const std::string b = paragraph(u"B");
  // The 8 is the filler's own header: one word plus the size word that its length requires.
  const std::size_t filler = kHwpSectionLimit - a.size() - 8 - b.size();
  const std::string section = a + record(1, std::string(filler, '\0')) + b + paragraph(u"Z");
  ASSERT_EQ((a + record(1, std::string(filler, '\0')) + b).size(), kHwpSectionLimit);
  Document document = compressed({{0, section}, {1, paragraph(u"C")}});
  EXPECT_LT(document.sections[0].size(), 1u << 20) << "zeros compress small";
  EXPECT_EQ(text_of(folder.write(document)), "A\nB\nC\n");

  // Two more filler bytes push the last two bytes of B past the limit. B then counts as a record
  // that runs past the end, and only A remains.
  const std::string cut = a + record(1, std::string(filler + 2, '\0')) + b;
  EXPECT_EQ(text_of(folder.write(compressed({{0, cut}}), "cut.hwp")), "A\n") << "a record cut by the limit";
}

TEST(Hwp, DamagedCopiesAnswer) {
  Folder folder;
  const fs::path original = folder.write(compressed({{0, paragraph(u"첫 문단") + paragraph(u"second")},
                                                     {1, paragraph(u"third")}}));
  const std::string bytes = *files::read_file(original);
  const fs::path damaged = folder.temp.path() / "damaged.hwp";
  std::size_t answered = 0;
  // The texts and errors are ignored: each call only has to return. Length 0 covers the empty
  // file.
  for (std::size_t length = 0; length < bytes.size(); length += 37) {
    ASSERT_TRUE(files::write_file(damaged, bytes.substr(0, length)));
    (void)from_hwp(damaged);
    ++answered;
  }
  for (std::size_t at = 0; at < bytes.size(); at += 29) {
    std::string flipped = bytes;
    // 0xA5 has four bits set, so the byte always changes.
    flipped[at] = static_cast<char>(flipped[at] ^ 0xA5);
    ASSERT_TRUE(files::write_file(damaged, flipped));
    (void)from_hwp(damaged);
    ++answered;
  }
  // Guards against a document so small that the loops would try only a few damaged copies.
  EXPECT_GT(answered, 100u);
}

TEST(Hwp, OrvaneCmd) {
  Folder folder;
  // The digits are the seven units a tab skips, so they must not appear in the JSON.
  const fs::path path = folder.write(compressed({{0, paragraph(u"안녕\t" u"1234567" u"x")}}));
  auto run = test_support::run_orvane_cmd({"hwp-text", path.string()});
  ASSERT_EQ(run.code, 0) << run.error_text;
  EXPECT_EQ(run.lines, std::vector<std::string>{R"({"text":"안녕\tx\n"})"});
  run = test_support::run_orvane_cmd({"hwp-text", (folder.temp.path() / "none.hwp").string()});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.lines,
            std::vector<std::string>{"ERR: not a 한글 (.hwp) file this version can read — ask for .hwpx or PDF"});
}

}  // namespace
}  // namespace orvane::doctext
