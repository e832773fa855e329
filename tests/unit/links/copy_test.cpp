// Copying linked files into the activity folder through the agent's own
// path rules, snapshot and writer: conversions, refusals, the linked name
// as a path component, and the undo record.
#include "activity/snapshot.h"
#include "links/commands.h"
#include "links/copy.h"
#include "links/kinds.h"
#include "links/read.h"
#include "links/store.h"
#include "links_support.h"
#include "support/undo_manifest.h"
#include "util/process.h"

namespace orvane::links {
namespace {

using links_test::fixture;
using links_test::in_cp949;
using links_test::read_whole;
using links_test::TinyXlsx;
using links_test::Workspace;
using links_test::write;
namespace fs = std::filesystem;


// Deriving from the workspace gives each test its own folders. The helpers turn a linked file and
// a copy into one call each, so a test reads as pairs of request and answer.
struct Copier : Workspace {
  // A fixed path, so the copies within one test share a single undo record, as the writes of one
  // request would.
  fs::path snapshot() const { return activity() / ".orvane/undo/1700000000000"; }
  // Calls added() directly, without the dispatcher. ASSERT leaves only this helper and the test
  // goes on, but the failure is recorded here, where the cause is, and not just later as an
  // unknown name.
  void link(const fs::path& path) {
    auto answer = added(activity(), {path.string()});
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_EQ((*answer)["skipped"].size(), 0u) << answer->dump();
  }
  void file(const std::string& name, const std::string& bytes) {
    write(outside / name, bytes);
    link(outside / name);
  }
  // Folds success and refusal into one string, so both can be compared with the full expected
  // text. The prefix "ERR: " marks a refusal.
  std::string copy(std::string_view name, std::string_view to, std::optional<std::string> sheet = std::nullopt) {
    auto answer = copy_in(activity(), name, to, sheet, snapshot());
    return answer ? *answer : "ERR: " + answer.error();
  }
  std::string at(const std::string& relative) const { return read_whole(activity() / relative); }
};

// Starts with a blank because it follows directly on the sentence before it. The path inside is
// that of data/x.json, so other targets spell the note out.
const std::string kImportNote =
    " Server code imports it as data: import rows from \"../data/x.json\" (from server/), bundled into the server so "
    "the deployed app has it too.";

TEST(CopyIn, DelimitedAndText) {
  Copier copier;
  // The CP949 bytes, CRLF ends and blank fields let one file test decoding, line ends and column
  // types together.
  copier.file("성적.csv", in_cp949("이름,점수,메모\r\n김,90,\r\n이,,좋음\r\n"));
  copier.file("scores.csv", "id,name,score\n1,Kim,90\n2,Lee,\n");
  // The length is given because the UTF-16 text contains zero bytes, at which a plain literal
  // would end: 2 for the byte order mark, then 2 each for h, i and the line break, 8 in all.
  copier.file("wide.txt", std::string("\xFF\xFE" "h\0i\0\n\0", 8));
  copier.file("data.json", "{\"a\": 1}\n");

  EXPECT_EQ(copier.copy("성적.csv", "data/x.json"),
            "Copied 「성적.csv」 → data/x.json (as JSON: 2 rows keyed by its header (이름, 점수, 메모); columns of plain "
            "numbers as numbers, the rest as text, from CP949)." + kImportNote);
  // A column has one type. 점수 holds 90 and a blank, so it is numeric and the blank becomes null;
  // 메모 holds a word, so it is text and its blank stays "". The header supplies the keys and is not
  // counted among the 2 rows.
  EXPECT_EQ(copier.at("data/x.json"),
            "[\n  { \"이름\": \"김\", \"점수\": 90, \"메모\": \"\" },\n  { \"이름\": \"이\", \"점수\": null, \"메모\": \"좋음\" }\n]\n");
  EXPECT_EQ(copier.copy("성적.csv", "data/x.csv"),
            "Copied 「성적.csv」 → data/x.csv (3 lines, converted from CP949 to UTF-8).");
  // From CSV to CSV only the encoding changes: the CRLF ends and blank fields survive, and the
  // header counts among the 3 lines.
  EXPECT_EQ(copier.at("data/x.csv"), "이름,점수,메모\r\n김,90,\r\n이,,좋음\r\n");

  EXPECT_EQ(copier.copy("scores.csv", "data/s.json"),
            "Copied 「scores.csv」 → data/s.json (as JSON: 2 rows keyed by its header (id, name, score); columns of "
            "plain numbers as numbers, the rest as text). Server code imports it as data: import rows from "
            "\"../data/s.json\" (from server/), bundled into the server so the deployed app has it too.");
  EXPECT_EQ(copier.at("data/s.json"),
            "[\n  { \"id\": 1, \"name\": \"Kim\", \"score\": 90 },\n  { \"id\": 2, \"name\": \"Lee\", \"score\": null }\n]\n");

  EXPECT_EQ(copier.copy("wide.txt", "notes/w.txt"), "Copied 「wide.txt」 → notes/w.txt (1 lines, converted from UTF-16 to UTF-8).");
  // The byte order mark is dropped in the conversion and does not turn up at the start of the
  // UTF-8 file.
  EXPECT_EQ(copier.at("notes/w.txt"), "hi\n");
  // A JSON source is copied as text, without rows or keys, yet gets the same import note because
  // of where it lands.
  EXPECT_EQ(copier.copy("data.json", "data/data.json"),
            "Copied 「data.json」 → data/data.json (1 lines). Server code imports it as data: import rows from "
            "\"../data/data.json\" (from server/), bundled into the server so the deployed app has it too.");
  EXPECT_EQ(copier.at("data/data.json"), "{\"a\": 1}\n");
}

TEST(CopyIn, Workbooks) {
  Copier copier;
  TinyXlsx book;
  // Sheet1 has an empty row 3 and an error cell in row 4, Sheet2 a single number and Empty no
  // rows, so each sheet covers a different edge of the conversion.
  book.sheets = {{"Sheet1", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>이름</t></is></c><c r="B1" t="inlineStr"><is><t>점수</t></is></c></row>)"
                                      R"(<row r="2"><c r="A2" t="inlineStr"><is><t>김</t></is></c><c r="B2"><v>3</v></c></row>)"
                                      R"(<row r="3"/><row r="4"><c r="A4" t="e"><v>#DIV/0!</v></c><c r="B4"><v>2.5</v></c></row>)"},
                           {"Sheet2", R"(<row r="1"><c r="A1"><v>7</v></c></row>)"},
                           {"Empty", ""}};
  book.write_to(copier.outside / "성적.xlsx");
  copier.link(copier.outside / "성적.xlsx");
  // The folder has to exist beforehand for the bare "data" below to be taken as a folder; the copy
  // then keeps the linked name inside it.
  fs::create_directories(copier.activity() / "data");

  const std::string original = read_whole(copier.outside / "성적.xlsx");
  const std::string size = size_text(original.size());
  EXPECT_EQ(copier.copy("성적.xlsx", "data/"), "Copied 「성적.xlsx」 → data/성적.xlsx (" + size + ").");
  EXPECT_EQ(copier.at("data/성적.xlsx"), original);
  // Without this the second check could pass on the file that the first copy left behind.
  fs::remove(copier.activity() / "data/성적.xlsx");
  EXPECT_EQ(copier.copy("성적.xlsx", "data"), "Copied 「성적.xlsx」 → data/성적.xlsx (" + size + ").");
  EXPECT_EQ(copier.at("data/성적.xlsx"), original);

  EXPECT_EQ(copier.copy("성적.xlsx", "data/성적.json"),
            "Copied 「성적.xlsx」 → data/성적.json (sheet 「Sheet1」 as JSON: 2 rows keyed by its header (이름, 점수))."
            " Server code imports it as data: import rows from \"../data/성적.json\" (from server/), bundled into the "
            "server so the deployed app has it too.");
  // Empty row 3 is left out and the error cell becomes null. Numbers from a workbook are floating
  // in JSON, so 3 is written 3.0, whereas 90 from a CSV file stays 90.
  EXPECT_EQ(copier.at("data/성적.json"), "[\n  { \"이름\": \"김\", \"점수\": 3.0 },\n  { \"이름\": null, \"점수\": 2.5 }\n]\n");
  EXPECT_EQ(copier.copy("성적.xlsx", "data/x.csv", "Sheet2"), "Copied 「성적.xlsx」 → data/x.csv (sheet 「Sheet2」 as CSV, 1 rows).");
  // In CSV a whole number is written without a fraction: 7, not 7.0. The count in the message is 1
  // because CSV output treats no row as a header.
  EXPECT_EQ(copier.at("data/x.csv"), "7\n");
  // A sheet without rows is no error: it gives an empty array and an empty list of keys.
  EXPECT_EQ(copier.copy("성적.xlsx", "data/e.json", "Empty"),
            "Copied 「성적.xlsx」 → data/e.json (sheet 「Empty」 as JSON: 0 rows keyed by its header ())." +
                std::string(" Server code imports it as data: import rows from \"../data/e.json\" (from server/), "
                            "bundled into the server so the deployed app has it too."));
  EXPECT_EQ(copier.at("data/e.json"), "[\n]\n");
  // .xls is a spreadsheet extension too, but not the source's own .xlsx. Copying the bytes under
  // it would give a file whose name contradicts its content.
  EXPECT_EQ(copier.copy("성적.xlsx", "data/x.xls"),
            "ERR: A spreadsheet goes in as .csv or .json (one sheet: `sheet`, else the first), or as it is under its own "
            "extension \u2014 e.g. to: data/성적.json");
  // An unknown sheet name is refused; falling back to the first sheet would put the wrong data
  // into the app. The second copy in the message runs only when the check fails.
  EXPECT_TRUE(copier.copy("성적.xlsx", "data/x.csv", "Nope").starts_with("ERR: no sheet 「Nope」")) << copier.copy("성적.xlsx", "data/x.csv", "Nope");
}

TEST(CopyIn, DocumentsPicturesBinaries) {
  Copier copier;
  fs::copy_file(fixture("report.pdf"), copier.outside / "report.pdf");
  copier.link(copier.outside / "report.pdf");
  // Four bytes are enough, since the kind of these two files follows from the extension.
  copier.file("logo.png", "\x89PNG");
  copier.file("kit.zip", "PK");

  const std::string notes = copier.copy("report.pdf", "notes.md");
  EXPECT_TRUE(notes.starts_with("Copied 「report.pdf」 → notes.md (its text, ")) << notes;
  // A PDF converted to .md carries its page numbers as headings, so the text can still be traced
  // to its page.
  EXPECT_TRUE(copier.at("notes.md").starts_with("## Page 1\n")) << copier.at("notes.md");
  // The same document that converts to text is refused as JSON, because its text has no rows or
  // keys to build data from. The message names the next step instead.
  EXPECT_EQ(copier.copy("report.pdf", "data.json"),
            "ERR: 「report.pdf」 is a document: read it with linked_files, then write the data the app needs (e.g. "
            "data/questions.json) yourself with write_file.");
  const std::string pdf = read_whole(copier.outside / "report.pdf");
  EXPECT_EQ(copier.copy("report.pdf", "public/a.pdf"), "Copied 「report.pdf」 → public/a.pdf (" + size_text(pdf.size()) + ").");
  EXPECT_EQ(copier.at("public/a.pdf"), pdf);

  // The refusal is built from the kind's words and the wanted extension, so the next two answers
  // differ only in those parts.
  EXPECT_EQ(copier.copy("logo.png", "data/x.json"),
            "ERR: 「logo.png」 is a PNG image: it can't become json. Copy it under its own extension, or ask the student "
            "for the data as CSV / Excel.");
  EXPECT_EQ(copier.copy("kit.zip", "data/x.csv"),
            "ERR: 「kit.zip」 is a ZIP file (binary): it can't become csv. Copy it under its own extension, or ask the "
            "student for the data as CSV / Excel.");
  EXPECT_EQ(copier.copy("logo.png", "src/assets/"), "Copied 「logo.png」 → src/assets/logo.png (4 B).");
  EXPECT_EQ(copier.at("src/assets/logo.png"), "\x89PNG");
}

TEST(CopyIn, TargetsAndRefusals) {
  Copier copier;
  copier.file("a.txt", "a\n");
  struct Case {
    const char* name;
    std::string to;
    std::string expected;
  };
  // .orvane is refused as a whole path component and not as a prefix, which is why .orvanex/
  // passes. Blanks around the target are cut off first: "  " counts as missing and "  b.txt "
  // becomes b.txt.
  const Case cases[] = {
      {"blank to", "  ", "ERR: to is required: a path in the folder, e.g. data/"},
      {"into .orvane/", ".orvane/x.json",
       "ERR: Not into .orvane/ \u2014 that is Orvane's own; copy it where the app's code is (data/, src/assets/ …)."},
      {".orvane itself", ".orvane",
       "ERR: Not into .orvane/ \u2014 that is Orvane's own; copy it where the app's code is (data/, src/assets/ …)."},
      {"a folder named like it", ".orvanex/a.txt", "Copied 「a.txt」 → .orvanex/a.txt (1 lines)."},
      {"outside", "../x.txt", "ERR: ../x.txt: outside the activity folder"},
      {"trimmed", "  b.txt ", "Copied 「a.txt」 → b.txt (1 lines)."},
  };
  for (const Case& c : cases) EXPECT_EQ(copier.copy("a.txt", c.to), c.expected) << c.name;
  EXPECT_FALSE(fs::exists(copier.activity() / ".orvane/x.json"));
  // The name is quoted as it was given, blanks included, and the linked names follow so that the
  // caller can correct the request.
  EXPECT_EQ(copier.copy(" zz ", "x.txt"), "ERR: No linked file is named 「 zz 」. Linked: a.txt");
  EXPECT_EQ(copier.copy("  ", "x.txt"), "ERR: name is required");

  // The undo record holds every target the request wrote, as it was before.
  const activity::Manifest manifest = test_support::undo_manifest(copier.snapshot());
  std::vector<std::string> paths;
  for (const auto& entry : manifest.files) paths.push_back(entry.path);
  // Only the two successful copies appear. The refused targets left no entry, so an undo has
  // nothing to do for them.
  EXPECT_EQ(paths, (std::vector<std::string>{".orvanex/a.txt", "b.txt"}));
}

TEST(CopyIn, SizeLimit) {
  Copier copier;
  for (const auto& [name, size] : {std::pair{"edge.bin", kCopyLimit}, std::pair{"over.bin", kCopyLimit + 1}}) {
    const fs::path path = copier.outside / name;
    // resize_file extends the empty file to the wanted length, so the test need not build 50 MB in
    // memory.
    write(path, "");
    fs::resize_file(path, size);
    copier.link(path);
  }
  // The limit is inclusive: a file of exactly kCopyLimit bytes is copied.
  EXPECT_EQ(copier.copy("edge.bin", "public/"), "Copied 「edge.bin」 → public/edge.bin (50.0 MB).");
  EXPECT_EQ(fs::file_size(copier.activity() / "public/edge.bin"), kCopyLimit);
  // One byte over is refused, though the message shows 50.0 MB twice, as sizes are rounded to one
  // decimal.
  EXPECT_EQ(copier.copy("over.bin", "public/"),
            "ERR: 「over.bin」 is 50.0 MB \u2014 too large to put in the app (at most 50.0 MB: the folder is shared "
            "with the team and deployed with the app). Use a part of it: ask the student for a smaller file.");
}

// links.json can be rewritten by the agent's own tools: a linked name is
// never more than one file name in the folder.
TEST(CopyIn, LinkedNameIsOneComponent) {
  Copier copier;
  copier.file("a.txt", "secret\n");
  fs::create_directories(copier.activity() / "data");
  // The last name is built with a length, because the zero byte in it would otherwise end the
  // string after "a".
  for (const std::string& forged : std::vector<std::string>{"../../x", "..", ".", "a/b", std::string("a\0b", 3)}) {
    std::vector<Link> links = load(copier.activity()).value();
    // Only the name is forged and the path still leads to a.txt, so a missing source cannot be
    // what causes the refusal.
    links[0].name = forged;
    ASSERT_TRUE(save(copier.activity(), links));
    const std::string got = copier.copy(forged, "data/");
    EXPECT_TRUE(got.starts_with("ERR: the linked name 「")) << forged << ": " << got;
    EXPECT_NE(got.find("give the file's own path in to"), std::string::npos) << got;
    // "data" without a slash reaches the linked name by the existing-folder rule, and the check
    // has to hold on that way too.
    EXPECT_EQ(copier.copy(forged, "data"), got) << forged;
  }
  EXPECT_FALSE(fs::exists(copier.folders.workspace / "x"));
  // Joined to the activity folder itself, ../../x would come out here, two levels up.
  EXPECT_FALSE(fs::exists(copier.activity().parent_path().parent_path() / "x"));
  EXPECT_TRUE(fs::is_empty(copier.activity() / "data"));

  // A folder link inside the activity that leads out is caught when the
  // name is joined to it.
  std::vector<Link> links = load(copier.activity()).value();
  // With a harmless name restored, only the folder link can be the reason for the next refusal.
  links[0].name = "a.txt";
  ASSERT_TRUE(save(copier.activity(), links));
  fs::create_directory_symlink(copier.outside, copier.activity() / "out");
  // out/a.txt would resolve to the linked source itself, so following the link would write over
  // the student's own file.
  EXPECT_TRUE(copier.copy("a.txt", "out/").starts_with("ERR: ")) << copier.copy("a.txt", "out/");
}

TEST(CopyIn, TargetLinkIsNotFollowed) {
  Copier copier;
  copier.file("a.txt", "new\n");
  write(copier.outside / "victim.txt", "old\n");
  fs::create_directories(copier.activity() / "data");
  // Here the last component is the link, not a folder on the way. The copy has to be refused and
  // must not write through to the file it points to.
  fs::create_symlink(copier.outside / "victim.txt", copier.activity() / "data/t.txt");
  EXPECT_TRUE(copier.copy("a.txt", "data/t.txt").starts_with("ERR: ")) << copier.copy("a.txt", "data/t.txt");
  EXPECT_EQ(read_whole(copier.outside / "victim.txt"), "old\n");
}

TEST(SplitExt, Names) {
  // The extension keeps its dot, so joining the two parts gives the name back, also for "a.",
  // which splits into "a" and ".". Only the last dot splits, and a leading dot does not.
  EXPECT_EQ(split_ext("a.b.csv"), (std::pair<std::string, std::string>{"a.b", ".csv"}));
  EXPECT_EQ(split_ext(".env"), (std::pair<std::string, std::string>{".env", ""}));
  EXPECT_EQ(split_ext("성적"), (std::pair<std::string, std::string>{"성적", ""}));
  EXPECT_EQ(split_ext("a."), (std::pair<std::string, std::string>{"a", "."}));
}

}  // namespace
}  // namespace orvane::links
