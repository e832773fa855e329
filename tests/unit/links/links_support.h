// Helpers of the linked-file tests: a workspace with an activity folder,
// files written into it, tiny workbooks written as ZIP archives, and the
// committed document fixtures.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/zip_writer.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/runtime_archive.h"
#include "util/files.h"
#include "util/process.h"

namespace links_test {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string& name) {
  return fs::path(ORVANE_SOURCE_DIR) / "tests/fixtures/docs" / name;
}

inline void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(orvane::files::write_file(path, bytes)) << path;
}

using orvane::test_support::read_whole;

// A workspace (ORVANE_WORKSPACE) with one activity folder, and a folder
// outside it for files to link.
struct Workspace {
  Workspace() {
    fs::create_directories(folders.workspace / "p" / "a");
    fs::create_directories(outside);
  }
  fs::path activity() const { return folders.workspace / "p" / "a"; }
  test_support::TempEnvironment folders;
  fs::path outside = folders.root / "files";
};

using test_support::write_zip;

// The bytes of UTF-8 `text` in CP949, by the system's iconv program.
inline std::string in_cp949(const std::string& text) {
  orvane::process::Command command;
  command.argv = {"iconv", "-f", "UTF-8", "-t", "CP949"};
  auto output = orvane::process::run_capture(command, {.input = text});
  EXPECT_TRUE(output && output->status.success());
  return output ? output->stdout_text : std::string();
}

// A tiny xlsx: sheets (name, sheetData inner XML), optional shared strings
// (the <si> elements), styles (the whole styleSheet), workbookPr attributes,
// and relationship targets written as given ("worksheets/sheet1.xml" or
// "/xl/worksheets/sheet1.xml").
struct TinyXlsx {
  std::vector<std::pair<std::string, std::string>> sheets;
  std::string shared_strings;  // <si>…</si>…, empty: no part
  std::string styles;          // the whole part, empty: no part
  std::string workbook_pr;     // e.g. date1904="1"
  bool absolute_targets = false;
  std::string sheet_xml_root = "worksheet";

  void write_to(const fs::path& path) const {
    std::string book =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";
    if (!workbook_pr.empty()) book += "<workbookPr " + workbook_pr + "/>";
    book += "<sheets>";
    std::string rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
      const std::string n = std::to_string(i + 1);
      // Relationship ids in reverse order, so that sheets are found by id, not by position.
      const std::string id = "rId" + std::to_string(sheets.size() - i + 10);
      book += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"" + id + "\"/>";
      const std::string target = (absolute_targets ? "/xl/" : "") + std::string("worksheets/sheet") + n + ".xml";
      rels += "<Relationship Id=\"" + id +
              "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"" +
              target + "\"/>";
      entries.emplace_back("xl/worksheets/sheet" + n + ".xml",
                           "<?xml version=\"1.0\"?><" + sheet_xml_root +
                               " xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                               sheets[i].second + "</sheetData></" + sheet_xml_root + ">");
    }
    book += "</sheets></workbook>";
    if (!shared_strings.empty()) {
      rels += R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)";
      entries.emplace_back("xl/sharedStrings.xml",
                           R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                               shared_strings + "</sst>");
    }
    if (!styles.empty()) {
      rels += R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
      entries.emplace_back("xl/styles.xml", styles);
    }
    rels += "</Relationships>";
    entries.insert(entries.begin(), {"xl/_rels/workbook.xml.rels", rels});
    entries.insert(entries.begin(), {"xl/workbook.xml", book});
    write_zip(path, entries);
  }
};

// A tiny ods: tables (name, inner XML of table:table).
inline void write_tiny_ods(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& tables) {
  std::string content =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
      R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
      R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
      R"(xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0">)"
      R"(<office:body><office:spreadsheet>)";
  for (const auto& [name, inner] : tables)
    content += "<table:table table:name=\"" + name + "\">" + inner + "</table:table>";
  content += "</office:spreadsheet></office:body></office:document-content>";
  write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

}  // namespace links_test
