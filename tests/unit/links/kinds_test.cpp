// The naming rules of linked files: extensions, kinds and their words, size
// texts, Hangul composition, and the lookup by the model's name.
#include <sys/stat.h>

#include "links/kinds.h"
#include "links/store.h"
#include "links_support.h"

namespace orvane::links {
namespace {

using links_test::write;

// 한 as conjoining jamo (ㅎ ㅏ ㄴ) and 글 likewise.
const std::string kDecomposedHan = "\u1112\u1161\u11AB";
// Joined to the constant above, it checks that composition starts afresh at each leading
// consonant.
const std::string kDecomposedGeul = "\u1100\u1173\u11AF";

TEST(ExtOf, Table) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A leading dot starts no extension when it opens the text, as in .env, but after a folder it
  // does: /a/b/.pdf gives pdf. Lower-casing goes beyond ASCII, so ÄÖ becomes äö.
  const Case cases[] = {
      {"Report.PDF", "pdf"}, {".env", ""},          {"archive.tar.gz", "gz"}, {"notes.", ""},
      {"README", ""},        {"/a/b/.pdf", "pdf"},  {"DATA.XLSX", "xlsx"},    {"사진.JPG", "jpg"},
      {"x.ÄÖ", "äö"},        {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ext_of(c.text), c.expected) << c.text;
}

TEST(KindOf, ByExtensionAndByFirstBytes) {
  test_support::TempEnvironment folders;
  const auto dir = folders.root;
  write(dir / "README", "plain text\n");
  // UTF-16 text is full of zero bytes, so the byte order mark has to be recognised before a zero
  // byte is taken as a sign of binary data.
  write(dir / "utf16", std::string("\xFF\xFEh\0i\0", 6));
  write(dir / "zeros", std::string("ab\0cd", 5));
  write(dir / "empty", "");
  // The zero byte would make this file binary if it could be read. The expected answer, text,
  // therefore shows that the content was not seen.
  write(dir / "unreadable", std::string("a\0b", 3));
  ::chmod((dir / "unreadable").c_str(), 0);
  // A text extension does not settle the kind: the zero byte makes this one binary.
  write(dir / "notes.md", std::string("a\0b", 3));
  struct Case {
    std::filesystem::path path;
    Kind expected;
  };
  // Known extensions of sheets, documents and images decide without the file having to exist.
  // Where the content has to decide, a missing or empty file counts as text.
  const Case cases[] = {
      {dir / "photo.HEIC", Kind::binary},      // never opened: it does not exist
      {dir / "missing.xlsx", Kind::sheet},     {dir / "deck.PPTX", Kind::document},
      {dir / "shot.webp", Kind::image},        {dir / "README", Kind::text},
      {dir / "utf16", Kind::text},             {dir / "zeros", Kind::binary},
      {dir / "empty", Kind::text},             {dir / "notes.md", Kind::binary},
      {dir / "no-such-file", Kind::text},      {dir / "sub/.pdf", Kind::document},
  };
  for (const Case& c : cases) EXPECT_EQ(kind_of(c.path), c.expected) << c.path;
  // Permission bits do not stop root from reading, so under root the zero byte would be found and
  // the answer would be binary.
  if (::geteuid() != 0) {
    EXPECT_EQ(kind_of(dir / "unreadable"), Kind::text);
  }
}

TEST(KindText, Table) {
  struct Case {
    Kind kind;
    const char* name;
    const char* expected;
  };
  // The words follow from both kind and extension, whatever the case and the folder in front. A
  // binary file without an extension has nothing to name and is called just that.
  const Case cases[] = {
      {Kind::sheet, "a.ods", "spreadsheet (Excel)"},
      {Kind::document, "a.PDF", "PDF document"},
      {Kind::document, "a.hwp", "한글 (Hangul) document"},
      {Kind::document, "/x/a.hwpx", "한글 (Hangul) document"},
      {Kind::document, "a.pptx", "slide deck"},
      {Kind::document, "a.odp", "slide deck"},
      {Kind::document, "a.docx", "Word document"},
      {Kind::document, "a.odt", "Word document"},
      {Kind::image, "a.png", "PNG image"},
      {Kind::binary, "a.zip", "ZIP file (binary)"},
      {Kind::binary, "blob", "binary file"},
      {Kind::text, "a.csv", "CSV text"},
      {Kind::text, "a.TSV", "TSV text"},
      {Kind::text, "a.md", "text"},
  };
  for (const Case& c : cases) EXPECT_EQ(kind_text(c.kind, c.name), c.expected) << c.name;
}

TEST(SizeText, Table) {
  struct Case {
    std::uint64_t bytes;
    const char* expected;
  };
  // KB are whole and MB have one decimal, with ties going to the even digit: 1536 / 1024 = 1.5
  // gives 2, and 2560 / 1024 = 2.5 gives 2 as well. The unit is chosen before rounding, so 1048575
  // bytes read 1024 KB, and MB is the largest unit.
  const Case cases[] = {
      {0, "0 B"},           {512, "512 B"},          {1023, "1023 B"},          {1024, "1 KB"},
      {1536, "2 KB"},       {2560, "2 KB"},          {1048575, "1024 KB"},      {1048576, "1.0 MB"},
      {1101005, "1.1 MB"},  {5368709120ull, "5120.0 MB"}, {1101004, "1.0 MB"},  // 1.0499995 MB
      {1310720, "1.2 MB"},  // 1.25 MB: a tie, to the even digit
      {1415578, "1.4 MB"},  // 1.3500004 MB: just above the tie
  };
  for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.expected) << c.bytes;
}

TEST(ComposeHangul, Table) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // This is deliberately narrower than Unicode NFC, which would also join 하 with a following
  // trailing consonant and e with its accent. Only a leading consonant directly followed by a
  // vowel, with or without a trailing one, is composed; the rest passes unchanged.
  const Case cases[] = {
      {"L V T", kDecomposedHan, "한"},
      {"L V T L V T", kDecomposedHan + kDecomposedGeul + ".hwp", "한글.hwp"},
      {"L V", "\u1112\u1161", "하"},
      {"lone L", "\u1112x", "\u1112x"},
      {"lone V", "\u1161", "\u1161"},
      {"syllable then T", "하\u11AB", "하\u11AB"},
      {"compatibility jamo", "ㅎㅏㄴ", "ㅎㅏㄴ"},
      {"other combining marks", "e\u0301", "e\u0301"},
      {"plain", "report.xlsx", "report.xlsx"},
  };
  for (const Case& c : cases) EXPECT_EQ(compose_hangul(c.input), c.expected) << c.name;
}

TEST(UnicodeCase, FullMapping) {
  // Full case mapping can change the length: ß becomes two letters, and İ becomes i with a
  // combining dot. Code that maps a name must not assume equal sizes.
  EXPECT_EQ(to_lower("ÄBC"), "äbc");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_lower("İ"), "i\u0307");
}

TEST(Find, Rules) {
  const std::vector<Link> only_report = {{"Report.xlsx", "/a/Report.xlsx", 1}, {"notes.txt", "/a/notes.txt", 2}};
  // The two names share a stem once case is folded, which makes the request "report" ambiguous.
  const std::vector<Link> two_reports = {{"Report.xlsx", "/a/Report.xlsx", 1}, {"report.csv", "/a/report.csv", 2}};
  const std::vector<Link> hangul = {{"한글.hwp", "/a/x.hwp", 1}};
  const std::vector<Link> dotted = {{".env", "/a/.env", 1}, {"Data.XLSX", "/a/Data.XLSX", 2}};
  struct Case {
    const char* name;
    const std::vector<Link>* links;
    std::string request;
    const char* expected;  // nullptr: nothing
  };
  // Blanks are trimmed and jamo composed, then the exact name, the case-folded name and the stem
  // are tried. A stem counts only if a single link has it, so an ambiguous request finds nothing
  // instead of guessing. An empty request must not match .env through an empty stem.
  const Case cases[] = {
      {"exact with blanks around", &only_report, "  Report.xlsx\t", "Report.xlsx"},
      {"case folded", &only_report, "REPORT.XLSX", "Report.xlsx"},
      {"stem, the only one", &only_report, "report", "Report.xlsx"},
      {"stem, two of them", &two_reports, "report", nullptr},
      {"exact wins over the stem rule", &two_reports, "report.csv", "report.csv"},
      {"decomposed request", &hangul, kDecomposedHan + kDecomposedGeul + ".hwp", "한글.hwp"},
      {"decomposed stem", &hangul, kDecomposedHan + kDecomposedGeul, "한글.hwp"},
      {"a leading dot is no stem", &dotted, "", nullptr},
      {"whole name as stem", &dotted, ".ENV", ".env"},
      {"stem of upper-case name", &dotted, "data", "Data.XLSX"},
      {"nothing", &only_report, "other", nullptr},
  };
  for (const Case& c : cases) {
    auto found = find(*c.links, c.request);
    if (!c.expected) {
      EXPECT_FALSE(found) << c.name << " found " << found->name;
    } else {
      // ASSERT and not EXPECT, since the next check dereferences the result.
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ(found->name, c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane::links
