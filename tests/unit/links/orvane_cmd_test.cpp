// The harness orvane-cmd as a child process: linking through `call`, the
// dialog's scripted answer, and `sheet` and `csv-json` on real files.
#include "support/orvane_cmd.h"
#include "links/store.h"
#include "links_support.h"
#include "util/json.h"
#include "support/sanitizers.h"

namespace orvane::links {
namespace {

using links_test::fixture;
using links_test::read_whole;
using links_test::TinyXlsx;
using links_test::Workspace;
using links_test::write;
using test_support::run_orvane_cmd;
namespace fs = std::filesystem;

// Two different files share the name report.xlsx, so the second is stored as "report (2).xlsx",
// with the number before the extension. A folder and a relative path are skipped one by one with a
// reason each, and the call still exits 0.
TEST(OrvaneCmd, LinksAddWithNamesAndSkips) {
  Workspace workspace;
  const std::string dir = workspace.activity().string();
  write(workspace.outside / "one/report.xlsx", "a");
  write(workspace.outside / "two/report.xlsx", "b");
  // In a braced json value a list of two-element pairs that begin with a string becomes an object,
  // while the four bare strings under "paths" become an array.
  const json arguments = {{"dir", dir},
                          {"paths",
                           {(workspace.outside / "one/report.xlsx").string(),
                            (workspace.outside / "two/report.xlsx").string(), (workspace.outside / "one").string(),
                            "rel/p"}}};
  auto run = run_orvane_cmd({"call", "links_add", arguments.dump()});
  ASSERT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 1u);
  const json answer = json::parse(run.lines[0]);
  EXPECT_EQ(answer["added"], json({"report.xlsx", "report (2).xlsx"}));
  EXPECT_EQ(answer["skipped"],
            json({"one: 폴더는 연결할 수 없어요 (안의 파일을 골라 주세요)", "rel/p: 파일 위치를 알 수 없어요"}));

  // The store is loaded in this process to learn the two addedAt times, which the test can't
  // predict but needs for the exact comparison below.
  const auto links = load(workspace.activity()).value();
  ASSERT_EQ(links.size(), 2u);
  // Compared byte for byte, which fixes the two-space indent, the key order and the missing
  // newline at the end. The paths are pasted in unescaped, so this holds while the temporary
  // folder's path has no quote or backslash.
  EXPECT_EQ(read_whole(store_path(workspace.activity())),
            "{\n  \"files\": [\n    {\n      \"addedAt\": " + std::to_string(links[0].added_at) +
                ",\n      \"name\": \"report.xlsx\",\n      \"path\": \"" + (workspace.outside / "one/report.xlsx").string() +
                "\"\n    },\n    {\n      \"addedAt\": " + std::to_string(links[1].added_at) +
                ",\n      \"name\": \"report (2).xlsx\",\n      \"path\": \"" +
                (workspace.outside / "two/report.xlsx").string() + "\"\n    }\n  ]\n}");
}

TEST(OrvaneCmd, InvalidStoreListsEmptyStaysThenIsKept) {
  Workspace workspace;
  const std::string dir = workspace.activity().string();
  const fs::path store = store_path(workspace.activity());
  // The second entry has no path. Listing then gives no files at all, not even the first entry,
  // "a".
  const std::string bad = R"({"files":[{"name":"a","path":"/a"},{"name":"b"}]})";
  write(store, bad);
  write(workspace.outside / "n.txt", "n");
  // Both calls run in one process, in this order, and each prints one line: the listing sees the
  // bad store before the add replaces it.
  auto run = run_orvane_cmd({"call", "links_list", json({{"dir", dir}}).dump(), "call", "links_add",
                             json({{"dir", dir}, {"paths", {(workspace.outside / "n.txt").string()}}}).dump()});
  ASSERT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], R"({"files":[]})");
  EXPECT_EQ(json::parse(run.lines[1])["added"], json({"n.txt"}));
  // The add doesn't merge with the bad store or drop it: the old bytes stay under ".bad" and the
  // new store holds n.txt alone.
  EXPECT_EQ(read_whole(fs::path(store.string() + ".bad")), bad);
  EXPECT_EQ(load(workspace.activity()).value().size(), 1u);
}

TEST(OrvaneCmd, DialogCancelAndChoice) {
  Workspace workspace;
  const std::string dir = workspace.activity().string();
  write(workspace.outside / "q.csv", "a,b\n");
  // Each "dialog" word scripts the answer for the links_pick after it and prints nothing, so four
  // commands give two lines. The empty array plays a cancelled dialog, which is a normal answer
  // with nothing added, not an error.
  auto run = run_orvane_cmd({"dialog", "[]", "call", "links_pick", json({{"dir", dir}}).dump(), "dialog",
                             json::array({(workspace.outside / "q.csv").string()}).dump(), "call", "links_pick",
                             json({{"dir", dir}}).dump()});
  ASSERT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], R"({"added":[],"files":[],"skipped":[]})");
  EXPECT_TRUE(fs::exists(store_path(workspace.activity())));
  EXPECT_EQ(json::parse(run.lines[1])["added"], json({"q.csv"}));
  EXPECT_EQ(json::parse(run.lines[1])["files"][0]["kind"], "text");

  // The folder exists but is not an activity of the workspace, so the command itself fails with
  // exit code 1 and an ERR line. The object given to "dialog" below is a misuse of the program and
  // exits with 2.
  auto refused = run_orvane_cmd({"call", "links_list", json({{"dir", workspace.outside.string()}}).dump()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.lines, std::vector<std::string>{"ERR: 작업 폴더가 아니에요"});
  EXPECT_EQ(run_orvane_cmd({"dialog", "{}"}).code, 2);
}

TEST(OrvaneCmd, SheetOfTheFixtures) {
  auto run = run_orvane_cmd({"sheet", fixture("grades.xlsx").string()});
  ASSERT_EQ(run.code, 0) << run.error_text;
  ASSERT_EQ(run.lines.size(), 1u);
  const json xlsx = json::parse(run.lines[0]);
  EXPECT_EQ(xlsx["names"], json({"Grades", "Offset"}));
  EXPECT_EQ(xlsx["sheet"], "Grades");
  // Compared as dumped text because json equality treats 90 and 90.0 as the same number. The dump
  // also shows that the empty cell is null and that a duration past 24 hours keeps its 36 hours.
  EXPECT_EQ(xlsx["rows"][1].dump(), R"(["Kim, \"A\"",90.0,"2023-03-15","36:00:00",true,null,180.0])");
  const std::string csv = xlsx["csv"];
  // The same row as CSV: 90.0 loses its fraction, null becomes an empty field, and the quotes
  // inside the name are doubled.
  EXPECT_TRUE(csv.starts_with("name,score,date,time,passed,ratio,double\n"
                              "\"Kim, \"\"A\"\"\",90,2023-03-15,36:00:00,true,,180\n"))
      << csv;
  // Looking up keys in the parsed value says nothing about their order, so the raw line is
  // checked.
  EXPECT_TRUE(run.lines[0].starts_with(R"({"names":["Grades","Offset"],"sheet":"Grades","rows":)")) << "key order";

  // The sheet is called "Grades", so this also shows that --sheet ignores case. The duration comes
  // out in the ods file's own form, PT36H00M00S, unlike the 36:00:00 of the xlsx.
  run = run_orvane_cmd({"sheet", fixture("grades.ods").string(), "--sheet", "grades"});
  ASSERT_EQ(run.code, 0) << run.error_text;
  const json ods = json::parse(run.lines.at(0));
  EXPECT_EQ(ods["rows"][1].dump(), R"(["Kim, \"A\"",90.0,"2023-03-15","PT36H00M00S",true,null,180.0])");

  run = run_orvane_cmd({"sheet", fixture("grades.ods").string(), "--sheet", "Nope"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{"ERR: no sheet 「Nope」; its sheets: 「Grades」, 「Offset」"});
}

TEST(OrvaneCmd, FarCellIsRefusedUnderAMemoryLimit) {
  // AddressSanitizer reserves far more address space than the ulimit below allows, so such a build
  // could not even start.
  SKIP_UNDER_ADDRESS_SANITIZER();
  test_support::TempEnvironment folders;
  TinyXlsx far;
  // Two cells make a tiny file, but a full grid up to XFD1048576 would have 1048576 × 16384 cells,
  // about 17 billion. The size has to be refused before the grid is allocated.
  far.sheets = {{"Far", R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="1048576"><c r="XFD1048576"><v>2</v></c></row>)"}};
  far.write_to(folders.root / "far.xlsx");
  process::Command command;
  // The limit is in KiB, so about 1 GB of address space. The program and the workbook reach the
  // script as $0 and $1, which spares quoting their paths, and exec puts orvane-cmd in the shell's
  // place, so the exit code is its own.
  command.argv = {"/bin/sh", "-c", "ulimit -v 1000000 && exec \"$0\" sheet \"$1\"",
                  std::string(ORVANE_BINARY_DIR) + "/orvane-cmd", (folders.root / "far.xlsx").string()};
  test_support::watch_stalls(command);
  auto output = process::run_capture(command, {.timeout = std::chrono::minutes(1)});
  ASSERT_TRUE(output) << output.error();
  test_support::expect_no_stall(output->stderr_text, {"sheet"});
  EXPECT_EQ(output->status.code, 1) << output->stderr_text;
  // The exact message shows a deliberate refusal; running out of memory under the limit would end
  // differently.
  EXPECT_EQ(output->stdout_text, "ERR: sheet 「Far」: too large to read (1048576 rows × 16384 columns)\n");
}

TEST(OrvaneCmd, CsvJson) {
  test_support::TempEnvironment folders;
  // Numeric columns come out as JSON numbers, and the empty score in the last row as null.
  write(folders.root / "s.csv", "id,name,score\r\n1,Kim,90\r\n2,Lee,\r\n");
  auto run = run_orvane_cmd({"csv-json", (folders.root / "s.csv").string()});
  ASSERT_EQ(run.code, 0) << run.error_text;
  EXPECT_EQ(run.lines, (std::vector<std::string>{"[", R"(  { "id": 1, "name": "Kim", "score": 90 },)",
                                                 R"(  { "id": 2, "name": "Lee", "score": null })", "]"}));
  // 007 would lose its zeros as a number, so it stays a string. The fields here are split at tabs.
  write(folders.root / "k.tsv", "이름\t점수\n김\t007\n");
  run = run_orvane_cmd({"csv-json", (folders.root / "k.tsv").string()});
  EXPECT_EQ(run.lines, (std::vector<std::string>{"[", R"(  { "이름": "김", "점수": "007" })", "]"}));
  run = run_orvane_cmd({"csv-json", (folders.root / "none.csv").string()});
  EXPECT_EQ(run.code, 1);
}

}  // namespace
}  // namespace orvane::links

namespace orvane::links {
namespace {

// Returns the csv member of the one printed line. A failed run gives "code N" instead, so that the
// comparison in the caller shows the exit code.
std::string csv_line_of(const std::vector<std::string>& words) {
  auto run = test_support::run_orvane_cmd(words);
  if (run.code != 0 || run.lines.size() != 1) return "code " + std::to_string(run.code);
  return json::parse(run.lines[0])["csv"];
}

TEST(OrvaneCmd, BinaryWorkbooks) {
  const std::string xlsx = csv_line_of({"sheet", links_test::fixture("grades.xlsx").string()});
  // The xls must give the same CSV as the xlsx down to the last byte; for the xlsb only the header
  // and the first row are compared.
  EXPECT_EQ(csv_line_of({"sheet", links_test::fixture("grades.xls").string()}), xlsx);
  const std::string xlsb = csv_line_of({"sheet", links_test::fixture("grades.xlsb").string()});
  EXPECT_TRUE(xlsb.starts_with("name,score,date,time,passed,ratio,double\n\"Kim, \"\"A\"\"\",90,2023-03-15,36:00:00,true,,180\n"))
      << xlsb;

  test_support::TempEnvironment folders;
  // The name says workbook but the bytes don't. Only the start of the message is compared, not the
  // detail after it.
  links_test::write(folders.root / "x.xls", "random bytes, not a workbook at all");
  auto run = test_support::run_orvane_cmd({"sheet", (folders.root / "x.xls").string()});
  EXPECT_EQ(run.code, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_TRUE(run.lines[0].starts_with("ERR: can't open the workbook: ")) << run.lines[0];
}

}  // namespace
}  // namespace orvane::links
