// orvane-cmd xml-text on the committed word-processing document: the part
// word/document.xml as LibreOffice wrote it, against its own text export.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/orvane_cmd.h"
#include "doc_words.h"
#include "util/files.h"
#include "util/json.h"
#include "doctext/zip_archive.h"

namespace orvane::doctext {
namespace {

namespace fs = std::filesystem;
using test_support::run_orvane_cmd;

// Runs orvane-cmd as a user would, on fixture documents and on small parts written to a temporary
// folder, and checks its exit code and printed lines. A document that can be read gives one line
// of JSON whose "text" holds the result; one that can't gives a line starting with "ERR: " and
// code 1. The xml-text tests pass a format name and a bare XML part, while the doctext test passes
// whole documents. Where LibreOffice's export is the reference, both sides go through words_of
// before they are compared, and exact layout is pinned by separate substring checks.
fs::path fixture(const std::string& name) { return fs::path(ORVANE_SOURCE_DIR) / "tests/fixtures/docs" / name; }

TEST(OrvaneCmdXmlText, CommittedDocx) {
  auto archive = ZipArchive::open(fixture("report.docx"));
  ASSERT_TRUE(archive) << archive.error();
  auto part = archive->read("word/document.xml", 1 << 24);
  ASSERT_TRUE(part) << part.error();
  auto folder = files::TempDir::create();
  ASSERT_TRUE(folder);
  // The command takes a path, so the part is unpacked from the archive into a file of its own.
  ASSERT_TRUE(files::write_file(folder->path() / "document.xml", *part));

  auto run = run_orvane_cmd({"xml-text", "docx", (folder->path() / "document.xml").string()});
  ASSERT_EQ(run.code, 0) << run.error_text;
  // Stops the test here if there is no line, since the next statement indexes the first one.
  ASSERT_EQ(run.lines.size(), 1u);
  const std::string text = json::parse(run.lines[0])["text"];
  EXPECT_NE(text.find("Hello\tWorld & more\n"), std::string::npos) << text;
  EXPECT_NE(text.find("| a | b |\n"), std::string::npos) << text;

  auto exported = files::read_file(fixture("report.txt"));
  ASSERT_TRUE(exported);
  std::string reference = *exported;
  // The export may start with a UTF-8 byte-order mark. Left in, its three bytes would count as
  // part of the first word.
  if (reference.starts_with("\xEF\xBB\xBF")) reference.erase(0, 3);
  EXPECT_EQ(words_of(text), words_of(reference));
}

TEST(OrvaneCmdXmlText, FormatsAndErrors) {
  auto folder = files::TempDir::create();
  ASSERT_TRUE(folder);
  const fs::path part = folder->path() / "content.xml";
  // The prefixes are not declared here, and the part is still read.
  ASSERT_TRUE(files::write_file(part, "<office:text><text:p>a<text:s/>b</text:p></office:text>"));
  auto run = run_orvane_cmd({"xml-text", "odf", part.string()});
  EXPECT_EQ(run.lines, std::vector<std::string>{R"({"text":"a b\n"})"});
  ASSERT_TRUE(files::write_file(part, "<a><b></a>"));
  run = run_orvane_cmd({"xml-text", "hwpx", part.string()});
  EXPECT_EQ(run.code, 1);
  // Byte 6 is the start of the wrong end tag: <a> fills bytes 0 to 2 and <b> bytes 3 to 5.
  EXPECT_EQ(run.lines, std::vector<std::string>{"ERR: damaged document: end tag </a> does not match <b> (byte 6)"});
  // The file still holds the mismatched tags that gave code 1 above, so code 2 comes from the
  // unknown format name.
  EXPECT_EQ(run_orvane_cmd({"xml-text", "rtf", part.string()}).code, 2);
}

TEST(OrvaneCmdDoctext, CommittedDocumentsAndFailures) {
  struct Case {
    const char* name;
    std::string file;
    std::string expected;  // the whole line for a failure, a start of the text otherwise
  };
  // A PDF with just a permissions password is read like a plain one; a password needed for opening
  // is an error.
  const Case cases[] = {
      {"text PDF", "report.pdf", "## Page 1\n"},
      {"permissions password only", "report-owner.pdf", "## Page 1\n"},
      {"open password", "report-locked.pdf", "ERR: can't open the PDF: it is password-protected"},
      {"blank PDF", "blank.pdf", "ERR: the PDF has no text to read \u2014 probably scanned pages (pictures of text)"},
      {"word-processing document", "report.docx", "Report\n"},
      {"OpenDocument text", "report.odt", "Report\n"},
      {"presentation", "slides.pptx", "## Slide 1\n"},
      {"workbook", "grades.xlsx", "ERR: no text reader for .xlsx"},
  };
  for (const Case& c : cases) {
    auto run = run_orvane_cmd({"doctext", fixture(c.file).string()});
    ASSERT_EQ(run.lines.size(), 1u) << c.name << run.error_text;
    // The expected string picks the check: an error must match to the last character, a text just
    // at its start.
    if (c.expected.starts_with("ERR: ")) {
      EXPECT_EQ(run.code, 1) << c.name;
      EXPECT_EQ(run.lines[0], c.expected) << c.name;
      continue;
    }
    EXPECT_EQ(run.code, 0) << c.name;
    const std::string text = json::parse(run.lines[0])["text"];
    EXPECT_TRUE(text.starts_with(c.expected)) << c.name << ": " << text;
  }
  auto run = run_orvane_cmd({"doctext", fixture("report.docx").string()});
  auto exported = files::read_file(fixture("report.txt"));
  ASSERT_TRUE(exported);
  // Drops the byte-order mark without looking, so report.txt must begin with those three bytes.
  EXPECT_EQ(words_of(json::parse(run.lines.at(0))["text"]), words_of(exported->substr(3)));
}

}  // namespace
}  // namespace orvane::doctext
