// Document text extraction on real files: the committed PDFs and office
// documents, and tiny ZIP containers written here to show part numbers,
// entry sizes and the failures.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/zip_writer.h"
#include "doc_words.h"
#include "doctext/extract.h"
#include "util/files.h"
#include "util/process.h"

namespace orvane::doctext {
namespace {

namespace fs = std::filesystem;

// The path starts from the ORVANE_SOURCE_DIR macro. Nothing here checks that the file exists, so a
// test can also ask for a name that is not there, as PdfPagesAndFailures does with missing.pdf.
fs::path fixture(const std::string& name) { return fs::path(ORVANE_SOURCE_DIR) / "tests/fixtures/docs" / name; }

// Folds text and error into one string, so that a single `expected` column in a case table can
// hold either. A document whose own text began with "ERR: " would look like a failure here.
std::string outcome(const Result<std::string>& result) { return result ? *result : "ERR: " + result.error(); }

using test_support::write_zip;

// `text` goes into the XML unescaped, so it must hold no `&` or `<`. The result is one shape with
// one paragraph, which reads as a single line below its slide heading.
std::string slide(const std::string& text) {
  return R"(<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
         R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree><p:sp><p:txBody>)"
         "<a:p><a:r><a:t>" +
         text + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

// `body` is markup, not text: callers pass whole `w:p` or `w:tbl` elements, whose prefix is
// declared here. An empty body gives a well-formed document without paragraphs.
std::string docx_part(const std::string& body) {
  return R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" + body +
         "</w:body></w:document>";
}

// `at` only joins a name to the directory and creates nothing. That lets tests ask for a file they
// never wrote, or for odd names such as "..".
struct Scratch {
  Scratch() : dir(*files::TempDir::create("doctext-")) {}
  fs::path at(const std::string& name) const { return dir.path() / name; }
  files::TempDir dir;
};

TEST(NumberedPart, Names) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> expected;
  };
  // The prefix must match from the start and with the same case, and ".xml" must follow the digits
  // directly. Leading zeros and a plus sign are accepted, so slide4, slide04 and slide+4 all give
  // 4, while a minus sign gives no number. 4294967295 is the largest 32-bit value; one more is
  // refused instead of wrapping round to 0.
  const Case cases[] = {
      {"ppt/slides/slide1.xml", 1u},
      {"ppt/slides/slide10.xml", 10u},
      {"ppt/slides/slide04.xml", 4u},
      {"ppt/slides/slide+4.xml", 4u},
      {"ppt/slides/slide4294967295.xml", 4294967295u},
      {"ppt/slides/slide4294967296.xml", std::nullopt},
      {"ppt/slides/slide.xml", std::nullopt},
      {"ppt/slides/slide+.xml", std::nullopt},
      {"ppt/slides/slide-1.xml", std::nullopt},
      {"ppt/slides/slide1a.xml", std::nullopt},
      {"ppt/slides/slide1.XML", std::nullopt},
      {"ppt/Slides/slide1.xml", std::nullopt},
      {"ppt/slides/_rels/slide1.xml.rels", std::nullopt},
      {"ppt/notesSlides/notesSlide1.xml", std::nullopt},
      {"ppt/slides/slide 1.xml", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(numbered_part(c.name, "ppt/slides/slide"), c.expected) << c.name;
  // Zero is a valid part number, so a caller has to test whether the optional is set, not whether
  // its value is non-zero.
  EXPECT_EQ(numbered_part("Contents/section0.xml", "Contents/section"), 0u);
  EXPECT_EQ(numbered_part("Contents/section12.xml", "Contents/section"), 12u);
}

TEST(CleanUp, Lines) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The cases pin four rules: white space at the end of a line goes, a run of empty lines shrinks
  // to one, empty lines at the start go, and the result ends in exactly one line feed. Trimming
  // comes before the counting of empty lines: in "a\n\f\nb\f" the middle line becomes empty and
  // stays as the one blank line. Empty input therefore still gives "\n". The ideographic space
  // takes three bytes in UTF-8, so trimming has to know whole characters.
  const Case cases[] = {
      {"trailing blanks", "a  \t\nb \n", "a\nb\n"},
      {"four line feeds leave one blank line", "a\n\n\n\nb", "a\n\nb\n"},
      {"leading line feeds", "\n\n\na\n", "a\n"},
      {"carriage return before a line feed", "a\r\nb\r\n", "a\nb\n"},
      {"lone carriage return at a line's end is white space", "a\r", "a\n"},
      {"form feed is white space", "a\n\f\nb\f", "a\n\nb\n"},
      {"no closing line feed", "a", "a\n"},
      {"many closing line feeds", "a\n\n\n", "a\n"},
      {"nothing", "", "\n"},
      {"only white space", " \n\t\n", "\n"},
      {"ideographic space at the end", "가\u3000\nb", "가\nb\n"},
      {"leading blanks of a line stay", "  a\n", "  a\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_up(c.text), c.expected) << c.name;
}

TEST(Extract, ReaderByExtension) {
  Scratch scratch;
  write_zip(scratch.at("upper.DOCX"), {{"word/document.xml", docx_part("<w:p><w:r><w:t>Hi</w:t></w:r></w:p>")}});
  // The contents of these files are mere filler. The expected errors depend on the name alone.
  ASSERT_TRUE(files::write_file(scratch.at("x.tar.gz"), "zz"));
  ASSERT_TRUE(files::write_file(scratch.at(".pdf"), "%PDF"));
  ASSERT_TRUE(files::write_file(scratch.at("notes"), "x"));
  ASSERT_TRUE(files::write_file(scratch.at("book.xlsx"), "x"));
  ASSERT_TRUE(files::write_file(scratch.at("a."), "x"));
  struct Case {
    const char* name;
    fs::path path;
    std::string expected;
  };
  // `std::filesystem` gives ".pdf" and ".." an empty extension and "a." the extension ".". All of
  // them end in the same message, because the extension is printed after a dot without its own.
  // Only the last extension counts, so "x.tar.gz" is refused as .gz.
  const Case cases[] = {
      {"capitals", scratch.at("upper.DOCX"), "Hi\n"},
      {"two extensions", scratch.at("x.tar.gz"), "ERR: no text reader for .gz"},
      {"only a leading dot", scratch.at(".pdf"), "ERR: no text reader for ."},
      {"no dot", scratch.at("notes"), "ERR: no text reader for ."},
      {"workbook", scratch.at("book.xlsx"), "ERR: no text reader for .xlsx"},
      {"dot at the end", scratch.at("a."), "ERR: no text reader for ."},
      {"parent step", scratch.at(".."), "ERR: no text reader for ."},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(extract(c.path)), c.expected) << c.name;
}

TEST(Extract, SlidesByNumberThenName) {
  Scratch scratch;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string expected;
  };
  // Numbers are compared as numbers: by name, slide10 would come before slide2. Where numbers are
  // equal the name decides, and "slide04" sorts before "slide4" because '0' is less than '4'; the
  // archive holds them the other way round, so archive order can't give this result. The heading
  // shows the number from the name, not the position, so a lone slide3 stays "Slide 3".
  const Case cases[] = {
      {"10, 2, 1 in archive order",
       {{"ppt/slides/slide10.xml", slide("ten")}, {"ppt/slides/slide2.xml", slide("two")},
        {"ppt/slides/slide1.xml", slide("one")}},
       "## Slide 1\none\n\n## Slide 2\ntwo\n\n## Slide 10\nten\n"},
      {"04 and 4 are both slide 4, 04 first",
       {{"ppt/slides/slide4.xml", slide("plain")}, {"ppt/slides/slide04.xml", slide("zero")}},
       "## Slide 4\nzero\n\n## Slide 4\nplain\n"},
      {"the number comes from the name",
       {{"ppt/slides/slide3.xml", slide("only")}, {"ppt/notesSlides/notesSlide1.xml", slide("notes")}},
       "## Slide 3\nonly\n"},
      {"+4 is slide 4", {{"ppt/slides/slide+4.xml", slide("plus")}}, "## Slide 4\nplus\n"},
      {"no slides", {{"ppt/slides/slide.xml", slide("none")}, {"ppt/presentation.xml", "<p/>"}},
       "ERR: no text found in the document"},
  };
  for (const Case& c : cases) {
    // Every case writes to the same name, so each deck has to be read before the next one replaces
    // it.
    const fs::path file = scratch.at("deck.pptx");
    write_zip(file, c.entries);
    EXPECT_EQ(outcome(extract(file)), c.expected) << c.name;
  }
}

TEST(Extract, ContainerFailures) {
  Scratch scratch;
  write_zip(scratch.at("empty.docx"), {{"word/document.xml", docx_part("")}});
  write_zip(scratch.at("none.docx"), {{"word/other.xml", docx_part("")}});
  write_zip(scratch.at("none.odt"), {{"mimetype", "application/vnd.oasis.opendocument.text"}});
  write_zip(scratch.at("none.hwpx"), {{"Contents/header.xml", "<a/>"}});
  // The end tag of `w:document` arrives while `w:body` is still open, so the container is readable
  // but its XML is not well formed.
  write_zip(scratch.at("broken.docx"), {{"word/document.xml", "<w:document><w:body></w:document>"}});
  ASSERT_TRUE(files::write_file(scratch.at("text.docx"), "not a zip at all"));
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  // A main part without text is a success: its empty text becomes "\n", as `clean_up` gives for
  // empty input. Only a package that lacks the part itself reports that no text was found. A file
  // that can't be opened gives the system's message, not the one for a damaged document.
  const Case cases[] = {
      {"a document without text", "empty.docx", "\n"},
      {"no word/document.xml", "none.docx", "ERR: no text found in the document"},
      {"no content.xml", "none.odt", "ERR: no text found in the document"},
      {"no sections", "none.hwpx", "ERR: no text found in the document"},
      {"not a ZIP archive", "text.docx", "ERR: not a valid document (the file is damaged, or password-protected)"},
      {"missing file", "missing.docx", "ERR: No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(extract(scratch.at(c.file))), c.expected) << c.name;
  // What follows the prefix is detail from the XML reader, so the test leaves it open.
  EXPECT_TRUE(outcome(extract(scratch.at("broken.docx"))).starts_with("ERR: damaged document: "));
}

TEST(Extract, OutputLimitKeepsThePartThatPassedIt) {
  Scratch scratch;
  // One slide of 2,500,000 characters stays under the output limit and the second passes it. The
  // limit may change without touching this test as long as it lies between those two sums;
  // otherwise slide 2 would go missing or slide 3 would appear.
  const std::string big(2'500'000, 'x');
  write_zip(scratch.at("big.pptx"), {{"ppt/slides/slide1.xml", slide(big)},
                                     {"ppt/slides/slide2.xml", slide(big)},
                                     {"ppt/slides/slide3.xml", slide("third")}});
  auto text = extract(scratch.at("big.pptx"));
  ASSERT_TRUE(text) << text.error();
  // Searching for the heading, the full run of letters and the closing line feed shows that slide
  // 2 is kept whole, not cut where the limit falls.
  EXPECT_NE(text->find("## Slide 2\n" + big + "\n"), std::string::npos);
  EXPECT_EQ(text->find("Slide 3"), std::string::npos);
}

// Zeros and blanks compress to almost nothing, so an entry of 100 MiB makes
// a small archive.
TEST(Extract, DeclaredEntrySize) {
  Scratch scratch;
  const std::string head = R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>edge</w:t></w:r></w:p>)";
  const std::string tail = "</w:body></w:document>";
  // The blanks fill the part to exactly `kEntryLimit` bytes. They stand between the paragraph and
  // the end of the body, outside any `w:t`, so they add nothing to the text and the result is just
  // "edge\n".
  std::string part = head + std::string(kEntryLimit - head.size() - tail.size(), ' ') + tail;
  ASSERT_EQ(part.size(), kEntryLimit);
  write_zip(scratch.at("edge.docx"), {{"word/document.xml", part}});
  EXPECT_EQ(outcome(extract(scratch.at("edge.docx"))), "edge\n");
  // One more blank makes the part `kEntryLimit` + 1 bytes. The limit itself is therefore still
  // allowed, and the first size above it is refused.
  part.insert(head.size(), " ");
  write_zip(scratch.at("over.docx"), {{"word/document.xml", part}});
  EXPECT_EQ(outcome(extract(scratch.at("over.docx"))), "ERR: too large to read");
}

// Some writers name a word-processing document's main part otherwise; the
// package's relationships then name it, and only a part inside the package
// is read.
TEST(Extract, MainPartNamedByTheRelationships) {
  Scratch scratch;
  const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
  // The core-properties relationship comes first on purpose: a reader that took the first entry
  // instead of matching the type would follow docProps/core.xml. `extra` is placed right behind a
  // closing quote, so it must begin with a space.
  auto rels = [&](const std::string& target, const std::string& extra = "") {
    return R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
           R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
           "<Relationship Id=\"rId1\" Type=\"" + type + "\" Target=\"" + target + "\"" + extra + "/></Relationships>";
  };
  const std::string other = docx_part("<w:p><w:r><w:t>other main part</w:t></w:r></w:p>");
  const std::string usual = docx_part("<w:p><w:r><w:t>usual part</w:t></w:r></w:p>");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string expected;
  };
  // Targets resolve against the package root, with or without a leading slash. In
  // "../../word/./document2.xml" both steps up stay at the root and "." changes nothing, which
  // leaves word/document2.xml. The relationships are a fallback only: when word/document.xml
  // exists it wins, even if they name another part. Damaged relationships count as none, so the
  // answer is that no text was found, not that the document is damaged.
  const std::vector<Case> cases = {
      {"relative target", {{"_rels/.rels", rels("word/document2.xml")}, {"word/document2.xml", other}},
       "other main part\n"},
      {"absolute target", {{"_rels/.rels", rels("/word/document2.xml")}, {"word/document2.xml", other}},
       "other main part\n"},
      {"steps above the root stay inside",
       {{"_rels/.rels", rels("../../word/./document2.xml")}, {"word/document2.xml", other}},
       "other main part\n"},
      {"the usual name comes first",
       {{"_rels/.rels", rels("word/document2.xml")}, {"word/document2.xml", other}, {"word/document.xml", usual}},
       "usual part\n"},
      {"an external target is not read",
       {{"_rels/.rels", rels("word/document2.xml", " TargetMode=\"External\"")}, {"word/document2.xml", other}},
       "ERR: no text found in the document"},
      {"a target the package lacks", {{"_rels/.rels", rels("word/gone.xml")}, {"word/document2.xml", other}},
       "ERR: no text found in the document"},
      {"no relationships", {{"word/document2.xml", other}}, "ERR: no text found in the document"},
      {"damaged relationships", {{"_rels/.rels", "<Relationships><Relationship"}, {"word/document2.xml", other}},
       "ERR: no text found in the document"},
  };
  for (const Case& c : cases) {
    // The case name becomes the file name, so it must not contain a slash.
    const fs::path file = scratch.at(std::string(c.name) + ".docx");
    write_zip(file, c.entries);
    EXPECT_EQ(outcome(extract(file)), c.expected) << c.name;
  }
  // Presentations are read by their slide names, whatever the main part.
  write_zip(scratch.at("deck.pptx"), {{"_rels/.rels", rels("ppt/presentation2.xml")},
                                      {"ppt/slides/slide1.xml", slide("a slide")}});
  // The relationship names a presentation part that this package doesn't hold. The slide is still
  // found, because its usual name is enough.
  EXPECT_EQ(outcome(extract(scratch.at("deck.pptx"))), "## Slide 1\na slide\n");
}

// A relationships part; each row is an id, a relationship type (the last
// step of its URI), a target and any further attributes.
std::string relationships_part(const std::vector<std::array<std::string, 4>>& rows) {
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  // Rows are written in the order given, with no check for repeated ids. The case in which the
  // first relationship of an id counts relies on that. As with `rels` above, `extra` needs its own
  // leading space.
  for (const auto& [id, type, target, extra] : rows) {
    xml += "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           type + "\" Target=\"" + target + "\"" + extra + "/>";
  }
  return xml + "</Relationships>";
}

// A presentation part whose slide list names `ids` in order.
std::string presentation_part(const std::vector<std::string>& ids) {
  std::string xml =
      R"(<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
      R"(<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst><p:sldIdLst>)";
  // PresentationML slide ids start at 256. They only keep the markup valid: the link to a slide is
  // `r:id`, so for {"rId3", "rId2"} the entries are 256 with rId3 and 257 with rId2. The master
  // entry written before the list has an `r:id` too, and must not be taken for a slide.
  std::uint32_t number = 256;
  for (const std::string& id : ids) xml += "<p:sldId id=\"" + std::to_string(number++) + "\" r:id=\"" + id + "\"/>";
  return xml + R"(</p:sldIdLst><p:sldSz cx="9144000" cy="6858000"/></p:presentation>)";
}

// Some writers name a presentation's parts otherwise: without the usual
// slide names, the package's relationships lead to the presentation part and
// its slide list gives the slides and their order. Only parts inside the
// package are read.
TEST(Extract, SlidesListedByTheRenamedPresentation) {
  Scratch scratch;
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // The part common to all cases: just the package's relationships, which lead to
  // ppt/presentation2.xml. Whether that part exists is up to each case.
  const Entries package = {{"_rels/.rels", relationships_part({{"rId1", "officeDocument", "ppt/presentation2.xml", ""}})}};
  auto deck = [&](const std::vector<std::string>& list, const std::vector<std::array<std::string, 4>>& rows,
                  const Entries& slides) {
    // The order of the entries matters to a case below: index 0 is the package's relationships, 1
    // the presentation part, 2 its relationships, and the slides follow.
    Entries entries = package;
    entries.emplace_back("ppt/presentation2.xml", presentation_part(list));
    entries.emplace_back("ppt/_rels/presentation2.xml.rels", relationships_part(rows));
    entries.insert(entries.end(), slides.begin(), slides.end());
    return entries;
  };
  // These names don't fit "ppt/slides/slide" plus a number, so the lookup by name finds nothing
  // and the slide list has to be used.
  const Entries two = {{"ppt/slides/s1.xml", slide("first part")}, {"ppt/slides/s2.xml", slide("second part")}};
  const std::array<std::string, 4> master = {"rId1", "slideMaster", "slideMasters/master1.xml", ""};
  struct Case {
    const char* name;
    Entries entries;
    std::string expected;
  };
  // Here headings count the slides read, as the names give no number. Targets resolve from the
  // presentation's folder, ppt: "slides/s1.xml" is ppt/slides/s1.xml, and
  // "../../ppt/./slides/s2.xml" climbs to the root, stays there and comes down again. In the third
  // case rId9 has no relationship, rId4 is external, rId5 has another type, rId6 names an absent
  // part and the second rId2 repeats a slide already read. None of them takes a number, so s1.xml
  // is Slide 1. rId3 is valid but not listed, so s2.xml stays out.
  const std::vector<Case> cases = {
      {"in the order of the slide list",
       deck({"rId3", "rId2"}, {master, {"rId2", "slide", "slides/s1.xml", ""}, {"rId3", "slide", "slides/s2.xml", ""}},
            two),
       "## Slide 1\nsecond part\n\n## Slide 2\nfirst part\n"},
      {"absolute and stepped targets",
       deck({"rId2", "rId3"},
            {{"rId2", "slide", "/ppt/slides/s1.xml", ""}, {"rId3", "slide", "../../ppt/./slides/s2.xml", ""}}, two),
       "## Slide 1\nfirst part\n\n## Slide 2\nsecond part\n"},
      {"only internal slide relationships of listed ids, each part once",
       deck({"rId9", "rId2", "rId4", "rId5", "rId6", "rId2"},
            {master, {"rId2", "slide", "slides/s1.xml", ""}, {"rId3", "slide", "slides/s2.xml", ""},
             {"rId4", "slide", "slides/s2.xml", " TargetMode=\"External\""},
             {"rId5", "notesSlide", "slides/s2.xml", ""}, {"rId6", "slide", "slides/gone.xml", ""}},
            two),
       "## Slide 1\nfirst part\n"},
      {"the first relationship of an id counts",
       deck({"rId2"}, {{"rId2", "slide", "slides/s2.xml", ""}, {"rId2", "slide", "slides/s1.xml", ""}}, two),
       "## Slide 1\nsecond part\n"},
      {"an empty slide list", deck({}, {{"rId2", "slide", "slides/s1.xml", ""}}, two),
       "ERR: no text found in the document"},
      {"no relationships of the presentation",
       [&] {
         // Put together without `deck`, because `deck` always adds the relationships of the
         // presentation. Without them rId2 can't be turned into a part name, although both slides
         // are in the package.
         Entries entries = package;
         entries.emplace_back("ppt/presentation2.xml", presentation_part({"rId2"}));
         entries.insert(entries.end(), two.begin(), two.end());
         return entries;
       }(),
       "ERR: no text found in the document"},
      {"a presentation part the package lacks",
       [&] {
         Entries entries = deck({"rId2"}, {{"rId2", "slide", "slides/s1.xml", ""}}, two);
         // Index 1 is the presentation part, as `deck` orders its entries. Its relationships and
         // the slides stay, but without the slide list they aren't used.
         entries.erase(entries.begin() + 1);
         return entries;
       }(),
       "ERR: no text found in the document"},
      {"the usual slide names come first",
       [&] {
         // One slide with a usual name is enough to leave the slide list aside: s1.xml is listed
         // and present, yet only slide7.xml is read, and its heading takes the 7 from its name.
         Entries entries = deck({"rId2"}, {{"rId2", "slide", "slides/s1.xml", ""}}, two);
         entries.emplace_back("ppt/slides/slide7.xml", slide("usual slide"));
         return entries;
       }(),
       "## Slide 7\nusual slide\n"},
  };
  for (const Case& c : cases) {
    const fs::path file = scratch.at(std::string(c.name) + ".pptx");
    write_zip(file, c.entries);
    EXPECT_EQ(outcome(extract(file)), c.expected) << c.name;
  }
  // The usual presentation name with slides named otherwise is read the same
  // way.
  write_zip(scratch.at("usual.pptx"),
            {{"_rels/.rels", relationships_part({{"rId1", "officeDocument", "ppt/presentation.xml", ""}})},
             {"ppt/presentation.xml", presentation_part({"rId7"})},
             {"ppt/_rels/presentation.xml.rels", relationships_part({{"rId7", "slide", "slides/intro.xml", ""}})},
             {"ppt/slides/intro.xml", slide("intro")}});
  // The name intro.xml holds no number, so the 1 is its place in the slide list.
  EXPECT_EQ(outcome(extract(scratch.at("usual.pptx"))), "## Slide 1\nintro\n");
}

// Tables nested tens of thousands deep in a few kilobytes: refused at the
// nesting bound instead of costing the square of the depth.
TEST(Extract, DeepNestingIsRefused) {
  Scratch scratch;
  std::string body;
  // Each level opens three elements, 210,000 in all. With `w:document` and `w:body` above them,
  // the bound of 1024 is reached at about the 341st table, long before the text.
  constexpr int kDepth = 70'000;
  for (int level = 0; level < kDepth; ++level) body += "<w:tbl><w:tr><w:tc>";
  body += "<w:p><w:r><w:t>deep</w:t></w:r></w:p>";
  for (int level = 0; level < kDepth; ++level) body += "</w:tc></w:tr></w:tbl>";
  write_zip(scratch.at("deep.docx"), {{"word/document.xml", docx_part(body)}});
  const std::string got = outcome(extract(scratch.at("deep.docx")));
  // The byte position is left out of the comparison. Cutting the output to 200 characters keeps a
  // failure readable should the whole text come back.
  EXPECT_TRUE(got.starts_with("ERR: damaged document: elements nested more than 1024 deep (byte ")) << got.substr(0, 200);

  // Nesting within the bound reads as before.
  std::string shallow;
  // 100 levels make 300 elements. With the document, body, paragraph, run and text elements that
  // is 305 deep, well below 1024.
  for (int level = 0; level < 100; ++level) shallow += "<w:tbl><w:tr><w:tc>";
  shallow += "<w:p><w:r><w:t>deep</w:t></w:r></w:p>";
  for (int level = 0; level < 100; ++level) shallow += "</w:tc></w:tr></w:tbl>";
  write_zip(scratch.at("shallow.docx"), {{"word/document.xml", docx_part(shallow)}});
  const std::string read = outcome(extract(scratch.at("shallow.docx")));
  // Only the word is looked for, which leaves the layout of nested tables open.
  EXPECT_NE(read.find("deep"), std::string::npos) << read.substr(0, 200);
}

TEST(Extract, DamagedEntry) {
  Scratch scratch;
  const fs::path file = scratch.at("crc.docx");
  write_zip(file, {{"word/document.xml", docx_part("<w:p><w:r><w:t>checked text</w:t></w:r></w:p>")}});
  // Flip one byte of the stored data: the checksum no longer matches.
  std::string bytes = *files::read_file(file);
  // The first place the name occurs is the entry's local header, where the data follows the name
  // when there is no extra field. 17 is the length of "word/document.xml", and 5 more bytes land
  // inside the data. A longer name or an extra field would move the flipped byte.
  const std::size_t at = bytes.find("word/document.xml") + 17 + 5;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  ASSERT_TRUE(files::write_file(file, bytes));
  const std::string got = outcome(extract(file));
  EXPECT_TRUE(got.starts_with("ERR: ")) << got;
}

TEST(Extract, CommittedOfficeDocuments) {
  auto exported = files::read_file(fixture("report.txt"));
  ASSERT_TRUE(exported);
  std::string reference = *exported;
  // The byte order mark is not white space to `words_of`. Left in, it would stick to the first
  // word and make the comparison fail there.
  if (reference.starts_with("\xEF\xBB\xBF")) reference.erase(0, 3);
  auto docx = extract(fixture("report.docx"));
  ASSERT_TRUE(docx) << docx.error();
  // Only the words and their order have to agree. `words_of` drops lone "|" marks on both sides,
  // so table bars in the extracted text don't count as a difference.
  EXPECT_EQ(words_of(*docx), words_of(reference));
  auto odt = extract(fixture("report.odt"));
  ASSERT_TRUE(odt) << odt.error();
  EXPECT_EQ(words_of(*odt), words_of(reference));
  for (const char* deck : {"slides.pptx", "slides.odp"}) {
    auto text = extract(fixture(deck));
    ASSERT_TRUE(text) << deck << ": " << text.error();
    EXPECT_FALSE(text->empty()) << deck;
  }
  // The loop above has already asserted that this deck can be read, so the result may be
  // dereferenced here.
  EXPECT_TRUE(extract(fixture("slides.pptx"))->starts_with("## Slide 1\n"));
}

// pdftotext (the same poppler, without -layout) split at its form feeds.
std::vector<std::string> reference_pages(const fs::path& pdf) {
  process::Command command;
  // The final "-" sends the text to standard output, where `run_capture` collects it.
  command.argv = {"pdftotext", "-enc", "UTF-8", pdf.string(), "-"};
  auto output = process::run_capture(command);
  // A fatal gtest assertion needs a function that returns void, so this one only records the
  // failure. If the program could not be run, the empty list returned below then fails the
  // caller's page count.
  EXPECT_TRUE(output && output->status.success()) << (output ? output->stderr_text : output.error());
  std::vector<std::string> pages;
  if (!output) return pages;
  std::string text = output->stdout_text;
  std::size_t start = 0;
  // pdftotext ends each page with a form feed, so whatever follows the last one is not a page and
  // is dropped. A blank page stays as an empty string, which keeps the numbering: "a\f\fb\f" gives
  // "a", "" and "b".
  for (std::size_t feed; (feed = text.find('\f', start)) != std::string::npos; start = feed + 1)
    pages.push_back(text.substr(start, feed - start));
  return pages;
}

// Removes the differences in spacing that don't matter between the two readers: empty lines, and
// blanks, carriage returns or form feeds at the end of a line. Leading blanks and the order of
// lines still have to match.
std::vector<std::string> non_blank_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\f')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(Extract, PdfPagesMatchTheCommandLineReader) {
  for (const char* name : {"report.pdf", "pages.pdf", "report-owner.pdf"}) {
    auto text = extract(fixture(name));
    ASSERT_TRUE(text) << name << ": " << text.error();
    const std::vector<std::string> expected = reference_pages(fixture(name));
    std::vector<std::string> got;
    // The heading includes its line feed, so "## Page 1\n" does not match "## Page 10\n". The walk
    // ends at the first number without a heading, which means a gap in the numbering would show up
    // as too few pages.
    for (std::size_t page = 1;; ++page) {
      const std::string heading = "## Page " + std::to_string(page) + "\n";
      const std::size_t at = text->find(heading);
      if (at == std::string::npos) break;
      // Without a next heading this is the last page, and it takes all the remaining text.
      const std::size_t next = text->find("## Page " + std::to_string(page + 1) + "\n", at);
      got.push_back(text->substr(at + heading.size(), next == std::string::npos ? std::string::npos : next - at - heading.size()));
    }
    // Must be fatal: the loop below uses the same index for both lists.
    ASSERT_EQ(got.size(), expected.size()) << name;
    for (std::size_t page = 0; page < got.size(); ++page)
      EXPECT_EQ(non_blank_lines(got[page]), non_blank_lines(expected[page])) << name << " page " << page + 1;
  }
}

TEST(Extract, PdfPagesAndFailures) {
  struct Case {
    const char* name;
    fs::path file;
    std::string expected;
  };
  // A blank page among others keeps its heading, so later page numbers stay right. When all pages
  // are blank the result is an error instead of bare headings. A missing file and a damaged one
  // share a message, unlike the .docx case above.
  const Case cases[] = {
      {"a blank page keeps its heading", fixture("pages.pdf"),
       "## Page 1\nFirst page\n둘째 줄\n\n## Page 2\n\n## Page 3\nThird page\n"},
      {"blank pages only", fixture("blank.pdf"),
       "ERR: the PDF has no text to read \u2014 probably scanned pages (pictures of text)"},
      {"open password", fixture("report-locked.pdf"), "ERR: can't open the PDF: it is password-protected"},
      {"missing", fixture("missing.pdf"), "ERR: can't open the PDF: the file is missing or damaged"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(extract(c.file)), c.expected) << c.name;

  Scratch scratch;
  // The first line looks like a PDF header, but no objects follow it. Only the start of the
  // message is fixed, as the reason after it may vary.
  ASSERT_TRUE(files::write_file(scratch.at("junk.pdf"), "%PDF-1.4\nthis is no PDF\n"));
  const std::string junk = outcome(extract(scratch.at("junk.pdf")));
  EXPECT_TRUE(junk.starts_with("ERR: can't open the PDF: ")) << junk;
}

}  // namespace
}  // namespace orvane::doctext
