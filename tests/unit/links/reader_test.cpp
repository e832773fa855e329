// The reader program orvane-read as the core runs it: its answers read back
// whole, a crash or a hang of its parser ending only that read, and the same
// tool working again in the same run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "links/document_reader.h"
#include "links/reader_wire.h"
#include "links/sheet.h"
#include "links_support.h"
#include "support/environment.h"
#include "support/orvane_cmd.h"
#include "support/sanitizers.h"
#include "util/json.h"

namespace orvane::links {
namespace {

namespace fs = std::filesystem;
using links_test::fixture;
using links_test::Workspace;
using links_test::write;
using test_support::run_orvane_cmd;

// The error text of a result, or "" when it holds a value.
template <typename T>
std::string error_of(const Result<T>& result) {
  return result ? std::string() : result.error();
}

TEST(ReaderWire, SheetsComeBackWhole) {
  Sheet sheet;
  sheet.name = "점수, \"2\"";
  sheet.names = {"first", "", "점수, \"2\"", std::string("nul\0inside", 10)};
  sheet.rows = {
      {Cell::make_integer(-42), Cell::make_floating(0.1), Cell::make_floating(std::nan("")), Cell::make_text("a:b\n9:")},
      {Cell::make_boolean(true), Cell::make_date_time(45000.5, true, true), Cell::make_iso_date_time("2023-03-15"),
       Cell{}},
      {Cell::make_iso_duration("PT36H00M00S"), Cell::make_error("#DIV/0!"), Cell::make_text(""),
       Cell::make_floating(-0.0)},
      {},
  };
  auto back = wire::read_sheet_answer(wire::sheet_answer(sheet));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->name, sheet.name);
  EXPECT_EQ(back->names, sheet.names);
  ASSERT_EQ(back->rows.size(), sheet.rows.size());
  for (std::size_t row = 0; row < sheet.rows.size(); ++row) {
    ASSERT_EQ(back->rows[row].size(), sheet.rows[row].size()) << row;
    for (std::size_t column = 0; column < sheet.rows[row].size(); ++column) {
      const Cell& a = sheet.rows[row][column];
      const Cell& b = back->rows[row][column];
      EXPECT_EQ(b.kind, a.kind);
      EXPECT_EQ(b.integer, a.integer);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(b.number), std::bit_cast<std::uint64_t>(a.number));
      EXPECT_EQ(std::tuple(b.boolean, b.duration, b.date1904), std::tuple(a.boolean, a.duration, a.date1904));
      EXPECT_EQ(b.text, a.text);
    }
  }
  EXPECT_EQ(sheet_csv(back->rows), sheet_csv(sheet.rows));
}

TEST(ReaderWire, TextsErrorsAndMalformedAnswers) {
  const std::string text("line\nnul\0end", 12);
  EXPECT_EQ(wire::read_text_answer(wire::text_answer(text)), text);
  EXPECT_EQ(wire::read_text_answer(wire::text_answer(fail("no text found in the document"))),
            Result<std::string>(fail("no text found in the document")));
  EXPECT_EQ(wire::read_sheet_answer(wire::sheet_answer(fail("can't open the workbook: x"))).error(),
            "can't open the workbook: x");
  EXPECT_EQ(wire::read_text_answer("2:ok4:text"), "text");
  for (const std::string answer : {"", "2:ok", "2:ok4:tex", "5:error", "3:huh1:a", "2:ok1:a99999999999:",
                                   "2:ok1:a1:x1:b", "x:ok1:a", "2:ok-1:a"}) {
    EXPECT_EQ(error_of(wire::read_text_answer(answer)), "document reader: malformed answer") << answer;
  }
  // A count larger than the answer could hold is refused before anything is
  // reserved for it.
  for (const std::string answer : {"2:ok1:s20:99999999999999999990:", "2:ok1:s1:01:9", "2:ok1:s1:01:11:1"}) {
    EXPECT_EQ(error_of(wire::read_sheet_answer(answer)), "document reader: malformed answer") << answer;
  }
}

TEST(Reader, FindsItsProgramBesideThisOne) {
  EXPECT_EQ(reader_program(), fs::path(ORVANE_BINARY_DIR) / "orvane-read");
  EXPECT_TRUE(fs::is_regular_file(reader_program()));
}

// A parser that hangs is ended at the time limit, its whole process group
// with it.
TEST(Reader, HangEndsAtTheTimeLimit) {
  test_support::ScopedEnvironment environment;
  environment.set("ORVANE_READ_FAULT", "hang");
  const auto started = std::chrono::steady_clock::now();
  auto ran = run_reader({"text", fixture("report.pdf").string()}, std::chrono::seconds(1));
  EXPECT_EQ(error_of(ran), "document reader: timed out after 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// A parser that allocates without end meets the reader's address space
// bound: that read fails with its one-line error.
TEST(Reader, RunawayAllocationEndsThatRead) {
  SKIP_UNDER_ADDRESS_SANITIZER();
  test_support::ScopedEnvironment environment;
  environment.set("ORVANE_READ_FAULT", "allocate");
  EXPECT_EQ(error_of(extract_text(fixture("report.pdf"))), "document reader: std::bad_alloc");
  environment.unset("ORVANE_READ_FAULT");
  EXPECT_TRUE(extract_text(fixture("report.pdf")));
}

TEST(Reader, CommandLinesItDoesNotKnow) {
  auto ran = run_reader({"sheet"});
  EXPECT_EQ(error_of(ran), "document reader: exit code 2");
}

// A parser that crashes gives the tool its one-line error; the session, and
// the next tool call of the same run, go on.
TEST(Reader, CrashEndsOnlyThatRead) {
  Workspace workspace;
  const std::string dir = workspace.activity().string();
  fs::copy_file(fixture("report.pdf"), workspace.outside / "report.pdf");
  fs::copy_file(fixture("grades.xlsx"), workspace.outside / "grades.xlsx");
  write(workspace.outside / "notes.txt", "still here\n");
  auto linked = run_orvane_cmd({"call", "links_add",
                                json({{"dir", dir},
                                      {"paths",
                                       {(workspace.outside / "report.pdf").string(),
                                        (workspace.outside / "grades.xlsx").string(),
                                        (workspace.outside / "notes.txt").string()}}})
                                    .dump()});
  ASSERT_EQ(linked.code, 0) << linked.error_text;

  test_support::ScopedEnvironment environment;
  environment.set("ORVANE_READ_FAULT", "crash");
  auto tool = [&](const json& arguments) {
    return std::vector<std::string>{"tool", "linked_files", arguments.dump(), "--dir", dir};
  };
  std::vector<std::string> words = tool({{"name", "report.pdf"}});
  for (const auto& more : {tool({{"name", "grades.xlsx"}}), tool({{"name", "notes.txt"}})})
    words.insert(words.end(), more.begin(), more.end());
  auto run = run_orvane_cmd(words);
  ASSERT_EQ(run.lines.size(), 3u) << run.output << run.error_text;
  EXPECT_EQ(json::parse(run.lines[0]),
            json({{"ok", false}, {"text", "「report.pdf」: document reader: ended by signal 11"}}));
  EXPECT_EQ(json::parse(run.lines[1]),
            json({{"ok", false}, {"text", "document reader: ended by signal 11"}}))
      << run.lines[1];
  EXPECT_EQ(json::parse(run.lines[2])["ok"], true) << run.lines[2];
  EXPECT_NE(run.lines[2].find("still here"), std::string::npos) << run.lines[2];

  // The same file reads once the parser behaves.
  environment.unset("ORVANE_READ_FAULT");
  auto again = run_orvane_cmd(tool({{"name", "report.pdf"}}));
  ASSERT_EQ(again.lines.size(), 1u) << again.error_text;
  EXPECT_EQ(json::parse(again.lines[0])["ok"], true) << again.lines[0];
}

}  // namespace
}  // namespace orvane::links
